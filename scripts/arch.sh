# Sourced by the scripts that build for other architectures. For Debian's
# name of one, arch_of sets `triplet` (the GNU triplet of its compilers, which
# cmake/toolchain-ARCH.cmake also names), `cpu` (qemu-user's name for its
# processor) and `toolchain` (its toolchain file from the top of the tree;
# empty for amd64, built with this machine's compiler or the triplet's).
# It fails for any other name.
arch_of() {
  toolchain=cmake/toolchain-$1.cmake
  case "$1" in
    amd64) triplet=x86_64-linux-gnu cpu=x86_64 toolchain="" ;;
    arm64) triplet=aarch64-linux-gnu cpu=aarch64 ;;
    armhf) triplet=arm-linux-gnueabihf cpu=arm ;;
    *) return 1 ;;
  esac
}
