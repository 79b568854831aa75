#!/usr/bin/env bash
# make cross-test ARCH=armhf|arm64: cross-builds Quorvex and its whole suite
# for ARCH in build-ARCH with Debian's cross compiler and the target's
# libraries from multiarch, runs the suite there under qemu-user, then runs
# the demo host with the same keys through this machine's build and the
# cross build and compares the bytes both write to the terminal.
# Needs root (or sudo) for the packages and for binfmt_misc.
set -euo pipefail
arch=${1:?usage: cross-test.sh armhf|arm64 [native build directory]}
native=${2:-build}
cd "$(dirname "$0")/.."
top=$(pwd)
jobs=${JOBS:-4}
source scripts/arch.sh
if ! arch_of "$arch" || [ -z "$toolchain" ]; then
  echo "cross-test: ARCH is armhf or arm64, not $arch" >&2
  exit 2
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

scripts/install-deps.sh cross "$arch"

# The end-to-end tests start the target's programs as children: the kernel
# hands them to qemu through binfmt_misc.
if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
  $SUDO mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
[ -e "/proc/sys/fs/binfmt_misc/qemu-$cpu" ] || $SUDO update-binfmts --enable "qemu-$cpu"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'int main() { return 42; }\n' >"$probe/probe.cpp"
"$triplet-g++" "$probe/probe.cpp" -o "$probe/probe"
set +e
"$probe/probe"
probed=$?
set -e
if [ "$probed" -ne 42 ]; then
  echo "cross-test: a $arch program does not run here (binfmt_misc and qemu-$cpu)" >&2
  exit 1
fi

gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
build="build-$arch"
cmake -S . -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/$toolchain" -DQUORVEX_TESTS=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs")

# The demo host's screen: the same keys (Continue, then Stop) through both
# builds, in both character sets. The status line shows minutes on line, so
# a mismatch is tried once more, in case a minute began between the runs.
host="$probe/host"
"$native/quorvex-mkhost" --force examples/demo/host.json "$host" >/dev/null
screen_of() {
  (cd "$host" && { printf 'CS'; sleep 2; } |
    env -u RADEZ -u QUORVEX_LOG QUORVEX_CHARSET="$2" "$1" >"$3" 2>/dev/null) || true
}
for charset in cp437 utf8; do
  same=""
  for try in 1 2; do
    screen_of "$top/$native/quorvex" "$charset" "$probe/native.bin"
    screen_of "$top/$build/quorvex" "$charset" "$probe/$arch.bin"
    if cmp -s "$probe/native.bin" "$probe/$arch.bin"; then
      same=yes
      break
    fi
  done
  if [ -z "$same" ]; then
    echo "cross-test: the demo host's screen ($charset) differs on $arch:" >&2
    cmp "$probe/native.bin" "$probe/$arch.bin" >&2 || true
    exit 1
  fi
  echo "demo host, $charset: $(wc -c <"$probe/native.bin") bytes, identical on $(uname -m) and $arch"
done
