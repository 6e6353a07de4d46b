#!/usr/bin/env bash
# A whole update run with -x (64 MiB of boot images, a root payload that decompresses to about
# 512 MiB) against the raw work it cannot avoid, side by side in one appliance: the images copied
# onto the boot partition and read back after a remount, the payload decompressed into the volume
# and read back once; and the same raw work with the flushes the update makes (its backup of the
# old images and its staged archive reach the disk before the next step). Also the updater's own
# peak memory. Not part of the test run; needs root.
#
#   bench/update_bench.sh          (build/bin/{updater,patchtool,sandbox,sandbox-standin})
#   RUNS=3 WARMUP=0 OUT_DIR=dir BIN_DIR=build/bin PAYLOAD_MIB=512 PAYLOAD=files|random \
#     BASE_BIN_DIR=other-build/bin ROUNDS=10 bench/update_bench.sh
#
# The payload ("hda1.tgz": an xz-compressed tar of ordinary files, or of random bytes, in blocks
# of 16 MiB as patchtool packs it, and once more as a single block) is made once and kept in
# build/bench/update-payload/. With BASE_BIN_DIR, that build's updater is timed beside this one on
# the same patch. The run's mandated 5-second pause before the verification is taken off its time;
# the poll of the decompression notices its end at once. ROUNDS=N adds N rounds of the update run
# and the main raw work taken in turn, outside hyperfine, so that a change in the shared
# machine's load falls on all of them alike; the summary gives their medians and ratios.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
BIN_DIR=${BIN_DIR:-$root/build/bin}
OUT_DIR=${OUT_DIR:-$root/build/bench/update}
PAYLOAD_DIR=${PAYLOAD_DIR:-$root/build/bench/update-payload}
PAYLOAD_MIB=${PAYLOAD_MIB:-512}
RUNS=${RUNS:-3}
WARMUP=${WARMUP:-0}
ROUNDS=${ROUNDS:-0}
TARGET=1.1
SPEEDUP_TARGET=1.5
MEM_TARGET_KIB=16384
WAIT_S=5

require_bench_tools "$BIN_DIR"
mkdir -p "$OUT_DIR" "$PAYLOAD_DIR"

# The payload: a tar of about PAYLOAD_MIB compressed by xz (the decompressor the staging runs).
# PAYLOAD=files (the default): ordinary files of the host's /usr, which compress as a root file
# system does (xz -6); PAYLOAD=random: one file of random bytes (xz -0: it does not compress).
# It is packed as patchtool packs it, in blocks of 16 MiB that decompress in parallel, and once
# more as a single block (what an older patchtool made), for the update of the same payload.
PAYLOAD=${PAYLOAD:-files}
payload=$PAYLOAD_DIR/hda1-$PAYLOAD-${PAYLOAD_MIB}M-blocks.tgz
single=$PAYLOAD_DIR/hda1-$PAYLOAD-${PAYLOAD_MIB}M-one-block.tgz
if [ ! -f "$payload" ]; then
  echo "making the payload once: $payload"
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/update-payload.XXXXXX")
  mkdir "$tmp/root"
  if [ "$PAYLOAD" = random ]; then
    head -c $((PAYLOAD_MIB * 1024 * 1024 - 10240)) /dev/urandom >"$tmp/root/payload.bin"
    level=-0
  else
    find /usr -xdev -type f -size -8M -printf '%s\t%p\n' 2>/dev/null | sort -t "$(printf '\t')" -k2 |
      awk -F '\t' -v max=$((PAYLOAD_MIB * 1024 * 1024)) '{ total += $1; if (total <= max) print $2 }' >"$tmp/files"
    tar -C / -cf "$tmp/root/usr.tar" --verbatim-files-from -T <(sed 's|^/||' "$tmp/files")
    level=-6
  fi
  tar -C "$tmp" -cf - root | xz "$level" -T0 --block-size=16MiB -c >"$payload.part"
  rm -rf "$tmp"
  mv "$payload.part" "$payload"
fi
if [ ! -f "$single" ]; then
  echo "packing it once more as one block: $single"
  xz -cd "$payload" | xz "$( [ "$PAYLOAD" = random ] && echo -0 || echo -6 )" -T1 -c >"$single.part"
  mv "$single.part" "$single"
fi

# BASE_BIN_DIR: another build's updater (say, of an earlier commit) timed beside this one.
BASE_BIN_DIR=${BASE_BIN_DIR:-}
base_copy=""
if [ -n "$BASE_BIN_DIR" ]; then
  [ -x "$BASE_BIN_DIR/updater" ] || { echo "no $BASE_BIN_DIR/updater" >&2; exit 2; }
  base_copy="copy /bench/updater-base = $BASE_BIN_DIR/updater"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/update-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A QA310+ on build 7321 without the cluster check. The boot partition holds the old and the new
# images during the flash; the ext4 volume holds the patch, the payload and the staged tar; the
# root partition (640 MiB: room for the unpacked payload) receives the recovery copy of the
# patch's own files.
qa310_scenario >"$work/bench.scn"
cat >>"$work/bench.scn" <<EOF
boot_mib = 192
volume /volume1 size=2G ext4
file /usr/vexa/etc/ccc/cccinfo.conf = runccc="no"
disk size=1G root=256M
partition start=2048 size=1310720 type=83
partition start=1312768 size=16384 type=82
partition start=1329152 type=fd
copy /volume1/upd@te/hda1.tgz = $payload
copy /bench/hda1-blocks.tgz = $payload
copy /bench/hda1-one-block.tgz = $single
copy /bench/updater = $BIN_DIR/updater
copy /bench/update_inside.sh = $root/bench/update_inside.sh
$base_copy
EOF

echo "$(load_note) (before)"
echo "running inside the appliance: $RUNS runs after $WARMUP warm-up of each command; an update run takes over 5 s"
run_in_appliance "$BIN_DIR" "$work/bench.scn" "$OUT_DIR/sandbox-run.log" \
  /usr/bin/env RUNS="$RUNS" WARMUP="$WARMUP" ROUNDS="$ROUNDS" /bin/bash /bench/update_inside.sh

split_sections "$OUT_DIR/sandbox-run.log" "$OUT_DIR" load update.csv update.json update.md memory rounds
[ -s "$OUT_DIR/rounds" ] || rm -f "$OUT_DIR/rounds"
# round_median NAME: the median of NAME's times taken in turn, in seconds.
round_median() {
  awk -v n="$1" '$1 == n { print $2 / 1e6 }' "$OUT_DIR/rounds" | sort -g |
    awk '{ v[++c] = $1 } END { print c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2 }'
}

csv=$OUT_DIR/update.csv
field() { csv_field "$csv" "$1" "$2"; }
row() {
  printf "  %-62s %9s ms" "$1" "$(ms "$2")"
  if [ -n "${3:-}" ]; then printf " (sd %s)\n" "$(ms "$3")"; else echo; fi
}
minus() { awk -v a="$1" -v b="$2" 'BEGIN { print a - b }'; }
raw=$(field raw mean)
raw_one=$(field raw-one-thread mean)
recovery=$(field raw-with-recovery-copy mean)
with_backup=$(field raw-with-backup mean)
flushed=$(field raw-flushed mean)
flushed_recovery=$(field raw-flushed-with-recovery-copy mean)
run=$(field update-run mean)
run_single=$(field update-run-one-block mean)
base_run=$(field update-run-base mean 2>/dev/null || true)
net=$(minus "$run" "$WAIT_S")
net_single=$(minus "$run_single" "$WAIT_S")
primary=$(ratio "$net" "$raw")
speedup=$(ratio "$net_single" "$net")
own=$(awk '$1 == "updater-own-peak-kib" { print $2 }' "$OUT_DIR/memory")
all=$(awk '$1 == "with-children-peak-kib" { print $2 }' "$OUT_DIR/memory")
{
  echo "update run with -x (64 MiB of boot images, payload $(basename "$payload"))"
  echo "against the raw work, in one appliance; mean of $RUNS runs after $WARMUP warm-up"
  sed '1s/^/load before: /; 2s/^/load after:  /' "$OUT_DIR/load"
  row "update run (hyperfine)" "$run" "$(field update-run stddev)"
  row "update run less the 5 s pause" "$net"
  row "update run of the one-block archive" "$run_single" "$(field update-run-one-block stddev)"
  row "raw: cp images, remount, verify, xz -T0 -cd payload, cksum it" "$raw" "$(field raw stddev)"
  row "raw as above with xz -cd (one thread)" "$raw_one" "$(field raw-one-thread stddev)"
  row "raw with -T0 plus the recovery copy onto the root partition" "$recovery" \
    "$(field raw-with-recovery-copy stddev)"
  row "raw with -T0, the old images kept on the volume first" "$with_backup" "$(field raw-with-backup stddev)"
  row "raw with -T0, backup, with the update's flushes" "$flushed" "$(field raw-flushed stddev)"
  row "the same plus the recovery copy" "$flushed_recovery" "$(field raw-flushed-with-recovery-copy stddev)"
  echo
  printf "  update (less 5 s) / raw with -T0        %5sx   (target <= %s: %s)\n" "$primary" "$TARGET" \
    "$(verdict "$primary" "$TARGET" '<=')"
  printf "  update (less 5 s) / raw with one thread %5sx\n" "$(ratio "$net" "$raw_one")"
  printf "  raw with one thread / raw with -T0      %5sx\n" "$(ratio "$raw_one" "$raw")"
  printf "  one-block update / update (less 5 s)    %5sx   (target >= %s: %s)\n" "$speedup" "$SPEEDUP_TARGET" \
    "$(verdict "$speedup" "$SPEEDUP_TARGET" '>=')"
  printf "  update (less 5 s) / raw with recovery   %5sx\n" "$(ratio "$net" "$recovery")"
  printf "  update (less 5 s) / raw, backup         %5sx\n" "$(ratio "$net" "$with_backup")"
  printf "  update (less 5 s) / raw flushed         %5sx   (target <= %s: %s)\n" "$(ratio "$net" "$flushed")" \
    "$TARGET" "$(verdict "$(ratio "$net" "$flushed")" "$TARGET" '<=')"
  printf "  update (less 5 s) / raw flushed, recovery %5sx\n" "$(ratio "$net" "$flushed_recovery")"
  if [ -n "$base_run" ]; then
    row "update run of $BASE_BIN_DIR/updater" "$base_run" "$(field update-run-base stddev)"
    printf "  update / the other build's update       %5sx   (less 5 s each: %sx)\n" "$(ratio "$run" "$base_run")" \
      "$(ratio "$net" "$(minus "$base_run" "$WAIT_S")")"
    printf "  the other build's (less 5 s) / raw      %5sx   (raw flushed: %sx; with recovery: %sx, flushed %sx)\n" \
      "$(ratio "$(minus "$base_run" "$WAIT_S")" "$raw")" "$(ratio "$(minus "$base_run" "$WAIT_S")" "$flushed")" \
      "$(ratio "$(minus "$base_run" "$WAIT_S")" "$recovery")" "$(ratio "$(minus "$base_run" "$WAIT_S")" "$flushed_recovery")"
  fi
  if [ -f "$OUT_DIR/rounds" ]; then
    r_net=$(minus "$(round_median update-run)" "$WAIT_S")
    echo "  $ROUNDS rounds taken in turn (medians):"
    row "  update run less the 5 s pause" "$r_net"
    for name in raw raw-flushed raw-with-recovery-copy raw-flushed-with-recovery-copy; do
      printf "    %-36s %9s ms   update / it %5sx\n" "$name" "$(ms "$(round_median "$name")")" \
        "$(ratio "$r_net" "$(round_median "$name")")"
    done
  fi
  printf "  updater's own peak memory (VmHWM)       %6s KiB (target < %s KiB: %s)\n" "$own" "$MEM_TARGET_KIB" \
    "$(awk -v v="$own" -v t="$MEM_TARGET_KIB" 'BEGIN { print (v < t ? "met" : "MISSED") }')"
  printf "  with its children (/usr/bin/time %%M)    %6s KiB (the decompressor's)\n" "$all"
} | tee "$OUT_DIR/summary.txt"
echo "hyperfine tables: $OUT_DIR/update.{json,md,csv}"
