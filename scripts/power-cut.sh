#!/usr/bin/env bash
# A longer power-cut exploration than the test command's: records the power-cut scenarios
# (tests/system/power_cut_test.cpp), lets crashstates explore STATES crash states of each and run
# the update again from RERUNS of them (spread over their classes), and, in the four main
# scenarios, SEQUENCES sequences of each kind (a next run, then a run that fails and rolls back),
# the scenarios side by side.
#
#   scripts/power-cut.sh [STATES [SEED [RERUNS [SEQUENCES]]]]
#                                                   (default 5000 states, a seed from the clock, 100 reruns,
#                                                    20 sequences of each kind)
#   KEEP=1 scripts/power-cut.sh 2000 42 50 10       (the recordings stay, to rebuild one state by hand)
#   JOBS=6 scripts/power-cut.sh ...                 (reruns at once in each scenario; default 4)
#   VEXA_BUILD_DIR=DIR scripts/power-cut.sh ...     (the build folder, anywhere; default build/)
#
# Needs root (mounts, loop devices, FUSE). Prints each scenario's summary by phase, its reruns by
# phase and class, its sequences by kind and class, and the seed; a faulty state is rebuilt with
# the crashstates line it prints.
set -euo pipefail
cd "$(dirname "$0")/.."

states=${1:-5000}
seed=${2:-$(( $(date +%s) % 2147483647 ))}
reruns=${3:-100}
sequences=${4:-20}
jobs=${JOBS:-4}
[ "$(id -u)" -eq 0 ] || { echo "the appliance sandbox needs root" >&2; exit 2; }
scripts/install-deps.sh
build=${VEXA_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target power_cut_test crashstates updater patchtool sandbox-standin
echo "exploring $states crash states of each scenario, running $reruns of them again and $sequences sequences of each kind ($jobs at once), seed $seed"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
started=$SECONDS
mapfile -t cases < <("$build"/tests/power_cut_test --gtest_list_tests | sed -n 's/^  \([^ ]*\).*/\1/p')
pids=()
for i in "${!cases[@]}"; do
  env VEXA_CRASH_STATES="$states" VEXA_CRASH_SEED="$seed" VEXA_CRASH_RERUNS="$reruns" \
    VEXA_CRASH_SEQUENCES="$sequences" VEXA_CRASH_JOBS="$jobs" \
    ${KEEP:+VEXA_CRASH_KEEP=1} "$build"/tests/power_cut_test --gtest_color=no --gtest_filter="*.${cases[$i]}" \
    >"$logs/$i.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!cases[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "$logs/$i.log"
done
echo "power cut: ${#cases[@]} scenarios, $states states and $reruns reruns each, $sequences sequences of each kind" \
  "in the four main ones, seed $seed, $((SECONDS - started)) s"
exit $status
