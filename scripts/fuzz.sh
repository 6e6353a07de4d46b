#!/usr/bin/env bash
# Fuzzes the parsers: builds the libFuzzer targets with clang (ASan+UBSan) into build-fuzz/
# (VEXA_BUILD_DIR=DIR: into DIR-fuzz, anywhere) and runs each named target (all without names) for SECONDS on one core, at low priority.
# New inputs go to a scratch corpus outside the repository (FUZZ_WORK, default
# /tmp/vexa-fuzz-work/<target>), seeded from fuzz/corpus/<target>; nothing is committed.
# Crashes, leaks and hangs land in FUZZ_WORK/<target>/artifacts/.
#   scripts/fuzz.sh [-t SECONDS] [-n RUNS] [TARGET...]   (default: 60 seconds each; with -n
#   a target also stops after RUNS executions)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
runs=-1
while getopts t:n: opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-n RUNS] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

all=(key_value checksum_list version_info partition_line report_strings servicecfg
     volume_path trim_space list_dump scenario progress_record update_log lock_line)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [ -d "fuzz/corpus/$t" ] || { echo "unknown target: $t (one of: ${all[*]})" >&2; exit 2; }
done

scripts/install-deps.sh --fuzz

build=${VEXA_BUILD_DIR:-build}
build=${build%/}-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_FUZZ=ON \
  -DVEXA_WERROR=ON -DVEXA_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

work=${FUZZ_WORK:-/tmp/vexa-fuzz-work}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
summary=()
status=0
scratch=
trap 'rm -rf "${scratch:-/nonexistent}"' EXIT
for t in "${targets[@]}"; do
  dir=$work/$t
  # The targets' scratch files: in memory where it can be (the file targets write a file per
  # input), in a private folder that is removed after the run.
  scratch_base=$dir
  [ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
  scratch=$(mktemp -d "$scratch_base/vexa-fuzz-$t.XXXXXX")
  mkdir -p "$dir/corpus" "$dir/artifacts"
  log=$dir/fuzz.log
  echo "== $t: ${seconds}s (log $log)"
  rc=0
  start=$SECONDS
  TMPDIR=$scratch nice "$build/fuzz/${t}_fuzz" "$dir/corpus" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" >"$log" 2>&1 || rc=$?
  took=$((SECONDS - start))
  rm -rf "${scratch:?}"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov0=$(grep -E 'INITED' "$log" | grep -oE 'cov: [0-9]+' | tail -1 | cut -d' ' -f2)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  verdict=ok
  if ((rc)); then verdict="FAULT (see $log)"; status=1; fi
  summary+=("$(printf '%-16s %12s execs %8s exec/s %6ss  cov %5s -> %5s  %s' "$t" "${execs:-?}" \
    "${rate:-?}" "$took" "${cov0:-?}" "${cov:-?}" "$verdict")")
done
echo
printf '%s\n' "${summary[@]}"
exit $status
