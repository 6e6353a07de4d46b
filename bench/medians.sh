#!/usr/bin/env bash
# Several runs of one benchmark taken together, for a machine that others share: of each
# command, the median and the fastest of every timed run of all of them (load from other work
# only adds time, so the fastest runs are the steadier pair), and the same of every measured
# flash phase of the flash benchmark.
#
#   bench/medians.sh build/bench/flash-1 build/bench/flash-2 build/bench/flash-3
#   bench/medians.sh build/bench/update-*
#
# Each folder is one benchmark's OUT_DIR: its hyperfine JSON table (the timed runs), for the
# flash benchmark its flash-phase-seconds files, for the update benchmark its rounds. Prints
# "name median-ms fastest-ms (of N runs, in M tables)".
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 OUT_DIR..." >&2; exit 2; }

# stats NAME TABLES: reads seconds, one a line; prints the median and the fastest in ms.
stats() {
  sort -g | awk -v name="$1" -v tables="$2" '
    { v[++n] = $1 }
    END {
      if (!n) exit
      m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "%-34s median %9.1f ms  fastest %9.1f ms  (of %d runs, in %d tables)\n", name, m * 1000, v[1] * 1000, n, tables
    }'
}

# "NAME SECONDS" for every timed run in a hyperfine JSON table (pretty or not).
json_times() {
  tr -d ' \n\t' <"$1" | awk 'BEGIN { RS = "\"command\":\"" } NR > 1 {
    name = substr($0, 1, index($0, "\"") - 1)
    t = $0; sub(/.*"times":\[/, "", t); sub(/\].*/, "", t)
    n = split(t, v, ","); for (i = 1; i <= n; i++) if (v[i] != "") print name, v[i]
  }'
}

all=$(mktemp)
trap 'rm -f "$all"' EXIT
i=0
for dir in "$@"; do
  table=$(ls "$dir"/*.json 2>/dev/null | head -n 1)
  [ -n "$table" ] || { echo "no hyperfine table in $dir" >&2; exit 2; }
  i=$((i + 1))
  json_times "$table" | sed "s/^/$i /" >>"$all"
done
# In the order of the first table.
for name in $(awk '!seen[$2]++ { print $2 }' "$all"); do
  awk -v n="$name" '$2 == n { print $3 }' "$all" |
    stats "$name" "$(awk -v n="$name" '$2 == n && !seen[$1]++ { c++ } END { print c }' "$all")"
done
for suffix in "" -base -paired -paired-base; do
  files=()
  for dir in "$@"; do [ -f "$dir/flash-phase-seconds$suffix" ] && files+=("$dir/flash-phase-seconds$suffix"); done
  [ ${#files[@]} -gt 0 ] && cat "${files[@]}" | stats "flash-phase$suffix" "${#files[@]}"
done
# The update benchmark's rounds taken in turn ("NAME MICROSECONDS" lines).
rounds=()
for dir in "$@"; do [ -f "$dir/rounds" ] && rounds+=("$dir/rounds"); done
if [ ${#rounds[@]} -gt 0 ]; then
  for name in $(awk '!seen[$1]++ { print $1 }' "${rounds[@]}"); do
    awk -v n="$name" '$1 == n { print $2 / 1e6 }' "${rounds[@]}" | stats "$name (in turn)" "${#rounds[@]}"
  done
fi
# The runs taken in turn: each pair's difference, this build's less the other's.
n=0
for dir in "$@"; do [ -f "$dir/flash-phase-seconds-paired" ] && n=$((n + 1)); done
for dir in "$@"; do
  [ -f "$dir/flash-phase-seconds-paired" ] || continue
  paste "$dir/flash-phase-seconds-paired" "$dir/flash-phase-seconds-paired-base" | awk '{ print $1 - $2 }'
done | sort -g | awk -v tables="$n" '
  { v[++n] = $1 }
  END {
    if (!n) exit
    m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    printf "%-34s median %9.1f ms  (of %d pairs, in %d tables)\n", "flash-phase-paired less -base", m * 1000, n, tables
  }'
exit 0
