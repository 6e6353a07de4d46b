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
