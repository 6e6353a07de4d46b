#!/usr/bin/env bash
# A longer power-cut exploration than the test command's: records the power-cut scenarios
# (tests/system/power_cut_test.cpp) and lets crashstates explore STATES crash states of each.
#
#   scripts/power-cut.sh [STATES [SEED]]     (default 5000 states, a seed from the clock)
#   KEEP=1 scripts/power-cut.sh 2000 42      (the recordings stay, to rebuild one state by hand)
#
# Needs root (mounts, loop devices, FUSE). Prints each scenario's summary by phase and the seed;
# a faulty state is rebuilt with the crashstates line it prints.
set -euo pipefail
cd "$(dirname "$0")/.."

states=${1:-5000}
seed=${2:-$(( $(date +%s) % 2147483647 ))}
[ "$(id -u)" -eq 0 ] || { echo "the appliance sandbox needs root" >&2; exit 2; }
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target power_cut_test crashstates updater patchtool sandbox-standin
echo "exploring $states crash states of each scenario, seed $seed"
env VEXA_CRASH_STATES="$states" VEXA_CRASH_SEED="$seed" ${KEEP:+VEXA_CRASH_KEEP=1} \
  build/tests/power_cut_test --gtest_color=no
