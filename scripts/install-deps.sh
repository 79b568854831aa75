#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quorvex needs, when
# they are missing. `install-deps.sh fuzz` installs what `make fuzz` needs
# (clang and its libFuzzer runtime) instead.
set -euo pipefail
if [ "${1:-}" = fuzz ]; then
  packages=(clang libclang-rt-dev)
else
  # groff-base, man-db and mandoc: the tests render and lint the manual pages;
  # strace and time: make bench counts system calls and peak memory; socat: a
  # host that hands the door a pty, in the line tests.
  packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libvterm-dev
            nlohmann-json3-dev libbenchmark-dev groff-base man-db mandoc strace time socat)
fi
need=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
echo "installing: ${need[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${need[@]}"
