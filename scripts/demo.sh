#!/usr/bin/env bash
# Builds the sample host from examples/demo/host.json and runs Quorvex on it
# in this terminal.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
demo="$top/$build/demo"
"$top/$build/quorvex-mkhost" --force "$top/examples/demo/host.json" "$demo"
cd "$demo"
set +e
env -u RADEZ "$top/$build/quorvex"
code=$?
set -e
echo "quorvex ended with exit code $code"
