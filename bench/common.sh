# Helpers the benchmark scripts share; sourced, not run.

# hyperfine times every benchmark; Debian ships it.
ensure_hyperfine() {
  command -v hyperfine >/dev/null 2>&1 && return 0
  echo "hyperfine is missing: installing the Debian package" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "installing needs root; run: apt-get install -y hyperfine" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y hyperfine >/dev/null 2>&1 ||
    { apt-get update >/dev/null && apt-get install -y hyperfine >/dev/null; }
  command -v hyperfine >/dev/null 2>&1
}

# csv_field CSV NAME COLUMN: a column (mean, stddev, median, min, max ...) of the command
# named NAME in a file written by hyperfine --export-csv, in seconds.
csv_field() {
  awk -F, -v name="$2" -v col="$3" '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == col) c = i; next }
    $1 == name && c { print $c; found = 1; exit }
    END { if (!found) exit 1 }' "$1"
}

# ms SECONDS: milliseconds with one decimal.
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# verdict VALUE TARGET <=|>=: "met" or "MISSED".
verdict() {
  awk -v v="$1" -v t="$2" -v dir="$3" \
    'BEGIN { ok = (dir == ">=" ? v >= t : v <= t); print (ok ? "met" : "MISSED") }'
}

# The machine is shared: every result notes the load it was measured under.
load_note() { echo "load: $(uptime | sed 's/^ *//')"; }

# require_bench_tools BIN_DIR: root, the built programs a sandbox benchmark runs, and hyperfine;
# exits with 2 when one is missing.
require_bench_tools() {
  [ "$(id -u)" -eq 0 ] || { echo "the sandbox needs root" >&2; exit 2; }
  local program
  for program in updater patchtool sandbox sandbox-standin; do
    [ -x "$1/$program" ] || { echo "no $1/$program (build it first)" >&2; exit 2; }
  done
  ensure_hyperfine || { echo "hyperfine is needed" >&2; exit 2; }
}

# The scenario lines of the appliance both update benchmarks start from: a QA310+ on build 7321.
qa310_scenario() {
  cat <<'END_OF_LINES'
version <<END
majorversion="6"
minorversion="2"
buildphase="2"
productversion="6.2"
buildnumber="7321"
smallfixnumber="0"
END
vexainfo = unique="vexa_x86_64_qa310p"
hw_version = QA310+
END_OF_LINES
}

# run_in_appliance BIN_DIR SCENARIO LOG COMMAND...: runs COMMAND in a fresh appliance, its
# output in LOG; on failure shows LOG's end and exits with 1.
run_in_appliance() {
  local bin_dir=$1 scenario=$2 log=$3
  shift 3
  VEXA_BIN_DIR=$bin_dir "$bin_dir/sandbox" run "$scenario" -- "$@" >"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; echo "the benchmark failed: $log" >&2; exit 1; }
}

# split_sections LOG DIR NAME...: each section "@@@ BEGIN NAME" .. "@@@ END NAME" that the
# inside script printed into LOG goes to DIR/NAME.
split_sections() {
  local log=$1 dir=$2 name
  shift 2
  for name in "$@"; do
    awk -v n="$name" '$0 == "@@@ END " n { on = 0 } on { print } $0 == "@@@ BEGIN " n { on = 1 }' \
      "$log" >"$dir/$name"
  done
}
