#!/usr/bin/env bash
# The demo: a sample patch applied by the real updater to a simulated appliance, its progress
# shown as it moves, then the verdict and what changed. "--fail" shows a failing update and
# its roll back. Installs the Debian packages it needs when they are missing, builds what it
# runs in build/ (VEXA_BUILD_DIR: another folder, anywhere), and runs the demo as root (through
# sudo when started as another user).
set -euo pipefail
cd "$(dirname "$0")/.."

for arg in "$@"; do
  case $arg in
    --fail) ;;
    -h|--help) echo "usage: scripts/demo.sh [--fail]"; exit 0 ;;
    *) echo "usage: scripts/demo.sh [--fail]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
build=${VEXA_BUILD_DIR:-build}
echo "building the demo in $build/ ..."
# quiet unless something fails
if ! log=$( { cmake -S . -B "$build" -G Ninja &&
              cmake --build "$build" -j "$(nproc)" --target demo updater patchtool sandbox-standin; } 2>&1); then
  printf '%s\n' "$log" >&2
  exit 2
fi

SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
exec $SUDO "$build"/bin/demo "$@"
