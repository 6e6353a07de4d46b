#!/usr/bin/env bash
# Builds and runs every test: once in a Release build (what a packager ships), and the unit tests
# once more under ASan+UBSan. Warnings are errors in both.
# Installs the Debian packages it needs when they are missing.
#
# Order, for early feedback and a short wall time on a small machine: the Release build's unit
# tests first; then the rest of that build, and the appliance scenarios side by side (they mostly
# wait: the flash phase's pauses, the staging's poll), while the sanitized build of the unit tests
# compiles beside them; then the sanitized unit tests, with the packages checked beside them.
#   VEXA_SCENARIO_JOBS   scenarios at once (default 8)
#   VEXA_BUILD_DIR       the Release build's folder, anywhere (default build/ in the checkout); the
#                        sanitized one is the same name with "-asan"
# The checkout and the build folders may lie anywhere, "/tmp" included.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
scenario_jobs=${VEXA_SCENARIO_JOBS:-8}
status=0
started=$SECONDS
stamp() { echo "== $1 ($((SECONDS - started)) s)"; }
configure() { local dir=$1; shift; cmake -S . -B "$dir" -G Ninja "$@" >/dev/null; }
run_tests() { ctest --test-dir "$1" --output-on-failure --timeout 900 "${@:2}"; }

build=${VEXA_BUILD_DIR:-build}
build=${build%/}
asan=$build-asan

configure "$build" -DCMAKE_BUILD_TYPE=Release -DVEXA_WERROR=ON
stamp "unit tests (Release)"
cmake --build "$build" -j "$jobs" --target unit_tests
run_tests "$build" -L unit -j "$jobs" || status=1

stamp "the rest of the Release build"
cmake --build "$build" -j "$jobs"
stamp "appliance scenarios, $scenario_jobs at once, beside the sanitized build"
scenarios_log=$build/scenarios.log
run_tests "$build" -L sandbox -j "$scenario_jobs" >"$scenarios_log" 2>&1 &
scenarios=$!

# A unity build: the library's many small files compiled a few at a time. The Release build
# above, as a packager builds it, compiles each file alone.
configure "$asan" -DVEXA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVEXA_WERROR=ON -DCMAKE_UNITY_BUILD=ON
cmake --build "$asan" -j "$jobs" --target unit_tests || status=1
scenarios_status=0
wait "$scenarios" || scenarios_status=$?
cat "$scenarios_log"
((scenarios_status == 0)) || status=1
stamp "scenarios done"

# The packages come from the Release build alone: checked beside the sanitized unit tests.
packages_log=$build/packages.log
scripts/check-packages.sh "$build" >"$packages_log" 2>&1 &
packages=$!

stamp "unit tests (ASan+UBSan), beside the package checks"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests "$asan" -L unit -j "$jobs" || status=1
packages_status=0
wait "$packages" || packages_status=$?
cat "$packages_log"
((packages_status == 0)) || status=1
stamp "done"
exit $status
