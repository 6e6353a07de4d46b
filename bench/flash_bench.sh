#!/usr/bin/env bash
# The flash phase of a real update run, in the appliance sandbox, against the raw work it
# stands for: cp of the same 32 MiB of boot images onto the boot partition plus
# `patchtool verify` of them, side by side in one run. Not part of the test run; needs root.
#
#   bench/flash_bench.sh          (build/bin/{updater,patchtool,sandbox,sandbox-standin})
#   RUNS=5 WARMUP=1 OLD_IMAGES=same|none TRACE=0|1 OUT_DIR=dir BIN_DIR=build/bin \
#     BASE_BIN_DIR=other-build/bin PAIRS=10 bench/flash_bench.sh
#
# The flash phase's own span comes from two time stamps that the appliance's programs write
# around it: the cluster tool's last call, which ends the step before the phase, and the
# firmware step's module unload, which ends the phase. Its mandated 5-second wait before the
# verification remount is taken off. hyperfine times the whole update run too. OLD_IMAGES=none
# starts from an empty boot partition, so that the phase has nothing to back up. TRACE=1 adds
# one update run under strace and writes where the phase's time went (trace-timeline.txt).
# With BASE_BIN_DIR, that build's updater (say, of an earlier commit) runs the same patch beside
# this one, and its flash phase is measured the same way. `e2fsck -pf` of the clean partition,
# the check the phase now starts with, is timed alone. PAIRS=N (with BASE_BIN_DIR) adds N runs
# of each build taken in turn, outside hyperfine, so that a change in the shared machine's load
# falls on both alike; the summary gives the median of their differences.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
BIN_DIR=${BIN_DIR:-$root/build/bin}
OUT_DIR=${OUT_DIR:-$root/build/bench/flash}
RUNS=${RUNS:-5}
WARMUP=${WARMUP:-1}
OLD_IMAGES=${OLD_IMAGES:-same}
TRACE=${TRACE:-0}
BASE_BIN_DIR=${BASE_BIN_DIR:-}
PAIRS=${PAIRS:-0}
TARGET=1.3
WAIT_S=5

case $OLD_IMAGES in same | none) ;; *) echo "OLD_IMAGES is same or none" >&2; exit 2 ;; esac
require_bench_tools "$BIN_DIR"
if [ "$TRACE" = 1 ] && ! command -v strace >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y strace >/dev/null || { echo "strace is needed for TRACE=1" >&2; exit 2; }
fi
base_copy=""
if [ -n "$BASE_BIN_DIR" ]; then
  [ -x "$BASE_BIN_DIR/updater" ] || { echo "no $BASE_BIN_DIR/updater" >&2; exit 2; }
  base_copy="copy /bench/updater-base = $BASE_BIN_DIR/updater"
fi
mkdir -p "$OUT_DIR"

work=$(mktemp -d "${TMPDIR:-/tmp}/flash-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A QA310+ on build 7321 with the cluster check on (its last tool call stamps the start of
# the phase) and a module unload that stamps its end; bash stamps without starting a clock
# program. Boot partitions and volume have room for two sets of images.
qa310_scenario >"$work/bench.scn"
cat >>"$work/bench.scn" <<EOF
boot_mib = 96
volume /volume1 size=512M
file /usr/vexa/etc/ccc/cccinfo.conf = runccc="yes"
standin /var/packages/Virtualization/target/bin/vexacccupgradeprepare
file /var/packages/Virtualization/target/bin/vexaccctool mode=0755 <<END
#!/bin/bash
echo "start \$EPOCHREALTIME" >>/tmp/flash-stamps
END
file /sbin/rmmod mode=0755 <<END
#!/bin/bash
echo "end \$EPOCHREALTIME" >>/tmp/flash-stamps
END
copy /bench/updater = $BIN_DIR/updater
copy /bench/flash_inside.sh = $root/bench/flash_inside.sh
$base_copy
EOF

echo "$(load_note) (before)"
echo "running inside the appliance: $RUNS runs after $WARMUP warm-up of each command; an update run takes over 5 s"
run_in_appliance "$BIN_DIR" "$work/bench.scn" "$OUT_DIR/sandbox-run.log" \
  /usr/bin/env RUNS="$RUNS" WARMUP="$WARMUP" OLD_IMAGES="$OLD_IMAGES" TRACE="$TRACE" PAIRS="$PAIRS" \
  /bin/bash /bench/flash_inside.sh

# The sections that the inside script printed.
split_sections "$OUT_DIR/sandbox-run.log" "$OUT_DIR" load flash.csv flash.json flash.md stamps trace
[ -s "$OUT_DIR/trace" ] || rm -f "$OUT_DIR/trace"

# Flash phase per timed update run, less the wait: from each end stamp back to the start stamp
# before it (the noflashupdate runs stamp a start only), filed under the command whose run it
# was (each update run's preparation notes its name); of each command, its last RUNS runs (the
# warm-up runs come first).
awk -v wait="$WAIT_S" '
  $1 == "run" { name = $2; start = 0 }
  $1 == "start" { start = $2 }
  $1 == "end" && start && name != "" { printf "%s %.6f\n", name, $2 - start - wait; start = 0 }' \
  "$OUT_DIR/stamps" >"$OUT_DIR/flash-phase-all"
# phase_stats NAME SUFFIX [COUNT]: "mean sd min n" of NAME's last COUNT (RUNS) phase spans,
# which go to flash-phase-seconds-SUFFIX.
phase_stats() {
  local file=$OUT_DIR/flash-phase-seconds${2:-}
  awk -v n="$1" '$1 == n { print $2 }' "$OUT_DIR/flash-phase-all" | tail -n "${3:-$RUNS}" >"$file"
  awk '
    { s += $1; ss += $1 * $1; if (n == 0 || $1 < min) min = $1; n++ }
    END { if (!n) { print "0 0 0 0"; exit } m = s / n; v = n > 1 ? (ss - n * m * m) / (n - 1) : 0
          printf "%.6f %.6f %.6f %d\n", m, (v > 0 ? sqrt(v) : 0), min, n }' "$file"
}
read -r flash_mean flash_sd flash_min flash_n < <(phase_stats update-run "")
[ "$flash_n" -eq "$RUNS" ] || { echo "$flash_n timed runs went through the flash phase, not $RUNS" >&2; exit 1; }
if [ -n "$BASE_BIN_DIR" ]; then
  read -r base_mean base_sd base_min base_n < <(phase_stats update-run-base -base)
  [ "$base_n" -eq "$RUNS" ] || { echo "$base_n timed runs of the other build went through the flash phase, not $RUNS" >&2; exit 1; }
fi
median() { sort -g | awk '{ v[++n] = $1 } END { print n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'; }
paired=0
if [ -n "$BASE_BIN_DIR" ] && [ "$PAIRS" -gt 0 ]; then
  paired=1
  phase_stats paired -paired "$PAIRS" >/dev/null
  phase_stats paired-base -paired-base "$PAIRS" >/dev/null
  [ "$(wc -l <"$OUT_DIR/flash-phase-seconds-paired")" -eq "$PAIRS" ] &&
    [ "$(wc -l <"$OUT_DIR/flash-phase-seconds-paired-base")" -eq "$PAIRS" ] ||
    { echo "not every run taken in turn went through the flash phase" >&2; exit 1; }
  pair_this=$(median <"$OUT_DIR/flash-phase-seconds-paired")
  pair_base=$(median <"$OUT_DIR/flash-phase-seconds-paired-base")
  pair_diff=$(paste "$OUT_DIR/flash-phase-seconds-paired" "$OUT_DIR/flash-phase-seconds-paired-base" |
    awk '{ print $1 - $2 }' | median)
fi

csv=$OUT_DIR/flash.csv
field() { csv_field "$csv" "$1" "$2"; }
row() {
  printf "  %-64s %8s ms" "$1" "$(ms "$2")"
  if [ -n "${3:-}" ]; then printf " (sd %s)\n" "$(ms "$3")"; else echo; fi
}
raw=$(field raw-cp-flush-verify mean)
cached=$(field raw-cp-verify-cached mean)
run=$(field update-run mean)
noflash=$(field update-run-noflash mean)
primary=$(ratio "$flash_mean" "$raw")
{
  echo "flash phase of an update run with 32 MiB of boot images (old images on the partition: $OLD_IMAGES)"
  echo "against the raw work, in one appliance; mean of $RUNS runs after $WARMUP warm-up"
  sed '1s/^/load before: /; 2s/^/load after:  /' "$OUT_DIR/load"
  row "flash phase, less its 5 s wait (time stamps; min $(ms "$flash_min"))" "$flash_mean" "$flash_sd"
  if [ -n "$BASE_BIN_DIR" ]; then
    row "the other build's flash phase, less 5 s (min $(ms "$base_min"))" "$base_mean" "$base_sd"
  fi
  row "raw: cp to the partition, flush, remount, patchtool verify" "$raw" "$(field raw-cp-flush-verify stddev)"
  row "raw: cp to the partition, patchtool verify (page cache)" "$cached" "$(field raw-cp-verify-cached stddev)"
  if [ "$OLD_IMAGES" = same ]; then
    row "raw: cp the old images off, then as above with the flush" "$(field raw-keep-cp-flush-verify mean)" \
      "$(field raw-keep-cp-flush-verify stddev)"
  fi
  row "whole update run (hyperfine), less 5 s" "$(awk -v r="$run" -v w="$WAIT_S" 'BEGIN { print r - w }')" \
    "$(field update-run stddev)"
  row "the same run with noflashupdate (hyperfine)" "$noflash" "$(field update-run-noflash stddev)"
  row "the rest of the run (staging, ending): whole - 5 s - phase - noflash" \
    "$(awk -v r="$run" -v w="$WAIT_S" -v f="$flash_mean" -v n="$noflash" 'BEGIN { print r - w - f - n }')"
  if [ -n "$BASE_BIN_DIR" ]; then
    row "the other build's whole update run (hyperfine), less 5 s" \
      "$(awk -v r="$(field update-run-base mean)" -v w="$WAIT_S" 'BEGIN { print r - w }')" "$(field update-run-base stddev)"
  fi
  row "e2fsck -pf of the clean partition alone" "$(field e2fsck-pf-clean mean)" "$(field e2fsck-pf-clean stddev)"
  row "one step through the shell: /bin/sh -c /bin/true (a tenth of ten)" \
    "$(awk -v t="$(field shell-step-x10 mean)" 'BEGIN { print t / 10 }')" \
    "$(awk -v t="$(field shell-step-x10 stddev)" 'BEGIN { print t / 10 }')"
  echo
  printf "  flash phase / raw (flush, remount)      %5sx   (target <= %s: %s)\n" "$primary" "$TARGET" \
    "$(verdict "$primary" "$TARGET" '<=')"
  printf "  flash phase / raw (page cache)          %5sx\n" "$(ratio "$flash_mean" "$cached")"
  # Load from other work only adds time: the fastest runs of each side are the steadier pair.
  printf "  fastest runs: flash phase / raw (flush) %5sx\n" "$(ratio "$flash_min" "$(field raw-cp-flush-verify min)")"
  if [ "$OLD_IMAGES" = same ]; then
    printf "  flash phase / raw with the old images kept %5sx (fastest runs %sx)\n" \
      "$(ratio "$flash_mean" "$(field raw-keep-cp-flush-verify mean)")" \
      "$(ratio "$flash_min" "$(field raw-keep-cp-flush-verify min)")"
  fi
  if [ -n "$BASE_BIN_DIR" ]; then
    printf "  the other build's phase / raw (flush)   %5sx   (fastest runs %sx)\n" "$(ratio "$base_mean" "$raw")" \
      "$(ratio "$base_min" "$(field raw-cp-flush-verify min)")"
    printf "  this phase - the other build's          %6s ms (fastest runs %s ms); e2fsck -pf alone %s ms\n" \
      "$(ms "$(awk -v a="$flash_mean" -v b="$base_mean" 'BEGIN { print a - b }')")" \
      "$(ms "$(awk -v a="$flash_min" -v b="$base_min" 'BEGIN { print a - b }')")" "$(ms "$(field e2fsck-pf-clean mean)")"
  fi
  printf "  e2fsck -pf alone / raw (flush)          %5sx\n" "$(ratio "$(field e2fsck-pf-clean mean)" "$raw")"
  if [ "$paired" = 1 ]; then
    echo "  $PAIRS runs of each build taken in turn (medians):"
    printf "    this phase %s ms, the other build's %s ms; difference of each pair %s ms\n" \
      "$(ms "$pair_this")" "$(ms "$pair_base")" "$(ms "$pair_diff")"
    printf "    against the raw copy (flush, remount; its median %s ms): this %sx, the other build's %sx\n" \
      "$(ms "$(field raw-cp-flush-verify median)")" "$(ratio "$pair_this" "$(field raw-cp-flush-verify median)")" \
      "$(ratio "$pair_base" "$(field raw-cp-flush-verify median)")"
  fi
} | tee "$OUT_DIR/summary.txt"

# Where the traced run's phase went: each step of the updater (its log lines, mounts and the
# wait) with the time since the one before, and every program it started with its life span.
if [ -f "$OUT_DIR/trace" ]; then
  awk '
    NR == 1 { main = $1 }
    $1 == main && /Start flash update/ { t0 = $2; prev = $2; on = 1 }
    !on { next }
    $1 == main {
      ev = $0; sub(/^[0-9]+ +[0-9.]+ /, "", ev)
      if (ev ~ /^sendto/) { match(ev, /upd@te: [^"]*/); ev = "log: " substr(ev, RSTART + 8, RLENGTH - 8) }
      printf "%9.1f ms %+8.1f  %s\n", ($2 - t0) * 1000, ($2 - prev) * 1000, substr(ev, 1, 120); prev = $2
      if (ev ~ /Finish flash update/) exit
      next
    }
    /execve\(/ && /= 0$/ { match($0, /\[[^]]*\]/); if (!($1 in born)) born[$1] = $2; cmd[$1] = substr($0, RSTART, RLENGTH) }
    /exit_group/ && ($1 in born) {
      printf "%9.1f ms           program ran %6.1f ms: %s\n", ($2 - t0) * 1000, ($2 - born[$1]) * 1000, substr(cmd[$1], 1, 110)
    }' "$OUT_DIR/trace" >"$OUT_DIR/trace-timeline.txt"
  {
    echo "programs the phase started: $(grep -c 'program ran' "$OUT_DIR/trace-timeline.txt")," \
      "of them shells: $(grep -c 'program ran.*"/bin/sh"' "$OUT_DIR/trace-timeline.txt")"
    echo "checksum tool processes in the whole traced run: $(grep -c 'execve("[^"]*cksum"' "$OUT_DIR/trace" || true)"
  } | tee -a "$OUT_DIR/summary.txt"
  echo "where the traced run's phase went: $OUT_DIR/trace-timeline.txt"
fi
echo "hyperfine tables: $OUT_DIR/flash.{json,md,csv}; per-run phase times: $OUT_DIR/flash-phase-seconds${BASE_BIN_DIR:+ and flash-phase-seconds-base}"
