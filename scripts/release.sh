#!/usr/bin/env bash
# make release: fully static, stripped quorvex and quorvex-mkhost for amd64,
# arm64 and armhf (RELEASE_ARCHES), cross-built with Debian's compilers, as
# dist/release/quorvex-VERSION-linux-ARCH and quorvex-mkhost-VERSION-linux-ARCH,
# with SHA256SUMS. A binary that is not static fails the release.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
source scripts/arch.sh
scripts/install-deps.sh release
read -r -a arches <<<"${RELEASE_ARCHES:-amd64 arm64 armhf}"
jobs=${JOBS:-4}
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
out="$top/dist/release"
rm -rf "$out"
mkdir -p "$out"
version=""
for arch in "${arches[@]}"; do
  if ! arch_of "$arch"; then
    echo "release: no such architecture $arch (amd64, arm64, armhf)" >&2
    exit 2
  fi
  compiler=()
  [ -n "$toolchain" ] && compiler=(-DCMAKE_TOOLCHAIN_FILE="$top/$toolchain")
  # The host's compiler builds amd64 only on an amd64 machine.
  [ "$arch" = amd64 ] && [ "$(dpkg --print-architecture)" != amd64 ] &&
    compiler=(-DCMAKE_CXX_COMPILER="$triplet-g++")
  build="$top/build-release/$arch"
  cmake -S . -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DQUORVEX_TESTS=OFF \
    -DQUORVEX_STATIC=ON "${compiler[@]}"
  # Every warning of the link (the C library's name service in a static
  # program, for one) fails the release.
  cmake --build "$build" -j "$jobs" --target quorvex quorvex-mkhost 2>&1 | tee "$build/link.log"
  if grep -q 'warning:' "$build/link.log"; then
    echo "release: the $arch build warned (see $build/link.log)" >&2
    exit 1
  fi
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  for program in quorvex quorvex-mkhost; do
    file="$out/$program-$version-linux-$arch"
    "$triplet-strip" -o "$file" "$build/$program"
    chmod 755 "$file"
    described=$(file -b "$file")
    echo "$(basename "$file"): $described"
    case "$described" in
      *"statically linked"*) ;;
      *) echo "release: $file is not static" >&2; exit 1 ;;
    esac
  done
done
(cd "$out" && sha256sum -- *-linux-* >SHA256SUMS && cat SHA256SUMS)
