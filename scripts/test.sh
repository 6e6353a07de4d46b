#!/usr/bin/env bash
# Builds and runs every test: once in a Release build (what a packager ships), and the unit tests
# once more under ASan+UBSan. Warnings are errors in both.
# Installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
status=0
# build DIR CTEST-ARGS -- CMAKE-ARGS
run() {
  local dir=$1; shift
  local ctest_args=()
  while (($#)) && [ "$1" != -- ]; do ctest_args+=("$1"); shift; done
  (($#)) && shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 "${ctest_args[@]}" || status=1
}

run build -- -DCMAKE_BUILD_TYPE=Release -DVEXA_WERROR=ON
scripts/check-packages.sh build || status=1
# The sanitized pass runs the unit tests; the appliance scenarios run the Release build.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run build-asan -L unit -- -DVEXA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVEXA_WERROR=ON
exit $status
