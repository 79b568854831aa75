#!/usr/bin/env bash
# make deb [DEB_ARCHES="amd64 arm64 armhf"]: builds quorvex_VERSION_ARCH.deb
# with dpkg-buildpackage for each architecture (this machine's by default)
# into dist/, and runs lintian on each. A native build runs the suite as its
# test step; a cross build skips it, as Debian's cross builds do.
# The tree is copied to build-deb/ first: dpkg-buildpackage writes its
# results beside the source directory.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
native=$(dpkg --print-architecture)
arches=("$@")
[ ${#arches[@]} -eq 0 ] && arches=("$native")
scripts/install-deps.sh deb "${arches[@]}"

version=$(dpkg-parsechangelog -S Version)
work="$top/build-deb"
mkdir -p "$top/dist"
jobs=${JOBS:-4}
for arch in "${arches[@]}"; do
  src="$work/$arch/quorvex-$version"
  rm -rf "$work/$arch"
  mkdir -p "$src"
  git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -xf - -C "$src"
  options=(-b -us -uc "-j$jobs")
  if [ "$arch" = "$native" ]; then
    (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage "${options[@]}")
  else
    (cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
      dpkg-buildpackage "${options[@]}" -a "$arch" -Pcross,nocheck)
  fi
  deb="quorvex_${version}_${arch}.deb"
  cp "$work/$arch/$deb" "$top/dist/"
  echo "== lintian dist/$deb"
  lintian --fail-on error,warning "$top/dist/$deb"
  echo "dist/$deb: $(dpkg-deb -f "$top/dist/$deb" Installed-Size) KiB installed"
done
