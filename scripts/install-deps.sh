#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing:
#   install-deps.sh          building and testing Quorvex (make test)
#   install-deps.sh program  building the program alone (make)
#   install-deps.sh fuzz     clang and its libFuzzer runtime (make fuzz)
#   install-deps.sh cross ARCH  the cross compiler, the target's test
#                            libraries (multiarch) and qemu-user (make cross-test)
#   install-deps.sh deb      dpkg-buildpackage, debhelper, lintian (make deb)
#   install-deps.sh release  what the static release builds need (make release)
set -euo pipefail
source "$(dirname "$0")/arch.sh"
program=(g++ cmake ninja-build nlohmann-json3-dev)
# groff-base, man-db and mandoc: the tests render and lint the manual pages;
# strace and time: make bench counts system calls and peak memory; socat: a
# host that hands the door a pty, in the line tests; tzdata: the clock tests
# run the program on the night a zone changes its offset.
suite=("${program[@]}" pkg-config libgtest-dev libgmock-dev libvterm-dev
       libbenchmark-dev groff-base man-db mandoc strace time socat tzdata)
foreign=""
case "${1:-}" in
  "") packages=("${suite[@]}") ;;
  program) packages=("${program[@]}") ;;
  fuzz) packages=(clang libclang-rt-dev) ;;
  cross)
    arch=${2:?which architecture}
    if ! arch_of "$arch"; then
      echo "unknown architecture $arch (armhf, arm64 or amd64)" >&2
      exit 2
    fi
    foreign=$arch
    # qemu-user-static: its interpreters need no libraries of their own, so
    # the target's programs also start as children of the tests (binfmt_misc).
    packages=("${suite[@]}" "g++-$triplet" qemu-user-static binfmt-support
              "libgtest-dev:$arch" "libgmock-dev:$arch" "libvterm-dev:$arch" "libstdc++6:$arch")
    ;;
  deb)
    packages=("${suite[@]}" dpkg-dev debhelper lintian fakeroot file)
    shift
    for arch in "$@"; do
      [ "$arch" = "$(dpkg --print-architecture)" ] && continue
      foreign="$foreign $arch"
      packages+=("crossbuild-essential-$arch")
    done
    ;;
  release)
    packages=("${program[@]}" g++-arm-linux-gnueabihf g++-aarch64-linux-gnu file)
    ;;
  *) echo "usage: install-deps.sh [program|fuzz|cross ARCH|deb [ARCH...]|release]" >&2; exit 2 ;;
esac

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The target's libraries come from Debian's multiarch: the architecture is
# added once, and its package lists come with the update below.
for arch in $foreign; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch"
done
need=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
echo "installing: ${need[*]}"
$SUDO apt-get update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${need[@]}"
