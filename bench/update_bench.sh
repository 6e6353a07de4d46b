#!/usr/bin/env bash
# A whole update run with -x (64 MiB of boot images, a root payload that decompresses to about
# 512 MiB), its 5-second rest included, against the raw work it cannot avoid, side by side in one
# appliance: the images copied onto the boot partition and read back after a remount, the payload
# decompressed into the volume and read back once; the same raw work with the flushes the update
# makes (its backup of the old images and its staged archive reach the disk before the next
# step); and the raw work that must follow the verification now that the payload decompresses
# during the rest (the archive flushed and read back). The update runs on the payload in blocks,
# in one block (its decompression takes longer than the rest) and behind a decompressor that
# waits 4 s first. Also the run's CPU time and peak memory beside the verification's, and the
# updater's own peak memory. Not part of the test run; needs root.
#
#   bench/update_bench.sh          (build/bin/{updater,patchtool,sandbox,sandbox-standin})
#   RUNS=3 WARMUP=0 OUT_DIR=dir BIN_DIR=build/bin PAYLOAD_MIB=512 PAYLOAD=files|random \
#     BASE_BIN_DIR=other-build/bin ROUNDS=10 bench/update_bench.sh
#
# The payload ("hda1.tgz": an xz-compressed tar of ordinary files, or of random bytes, in blocks
# of 16 MiB as patchtool packs it, and once more as a single block) is made once and kept in
# build/bench/update-payload/. With BASE_BIN_DIR, that build's updater is timed beside this one on
# the same patch and payloads. ROUNDS=N adds N rounds of every update run (of both builds) and the
# raw work after the verification taken in turn, outside hyperfine, so that a change in the shared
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
BASE_TARGET=0.75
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
copy /.sandbox/real/xz = /usr/bin/xz
file /usr/bin/xz mode=0755 <<END
#!/bin/sh
if [ -e /bench/slow-xz ]; then sleep 4; fi
exec /.sandbox/real/xz "\$@"
END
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
after_verify=$(field raw-after-verify mean)
run=$(field update-run mean)
run_single=$(field update-run-one-block mean)
run_slow=$(field update-run-slow-xz mean)
goal=$(awk -v a="$after_verify" -v w="$WAIT_S" -v t="$TARGET" 'BEGIN { print (w + a) * t }')
own=$(awk '$1 == "updater-own-peak-kib" { print $2 }' "$OUT_DIR/memory")
# "NAME-wall-cpu-user-sys-peak-kib WALL USER SYS PEAK": CPU and peak of a run with its children.
usage() {
  awk -v n="$1-wall-cpu-user-sys-peak-kib" '$1 == n {
    printf "wall %7.1f ms, CPU %7.1f ms (user %.1f, system %.1f), peak %6d KiB", $2 * 1000, ($3 + $4) * 1000, $3 * 1000, $4 * 1000, $5 }' \
    "$OUT_DIR/memory"
}
# versus NAME: this build's mean of NAME against the other build's, with the target.
versus() {
  local mine base
  mine=$(field "$1" mean)
  base=$(field "$1-base" mean 2>/dev/null) || return 0
  printf "  %-26s this %9s ms, other %9s ms: %5sx (target <= %s: %s; never slower: %s)\n" "$1" "$(ms "$mine")" \
    "$(ms "$base")" "$(ratio "$mine" "$base")" "$BASE_TARGET" "$(verdict "$(ratio "$mine" "$base")" "$BASE_TARGET" '<=')" \
    "$(verdict "$(ratio "$mine" "$base")" 1 '<=')"
}
{
  echo "update run with -x (64 MiB of boot images, payload $(basename "$payload"))"
  echo "against the raw work, in one appliance; mean of $RUNS runs after $WARMUP warm-up"
  sed '1s/^/load before: /; 2s/^/load after:  /' "$OUT_DIR/load"
  row "whole update run, 5 s rest included (hyperfine)" "$run" "$(field update-run stddev)"
  row "whole update run of the one-block archive" "$run_single" "$(field update-run-one-block stddev)"
  row "whole update run, a decompressor that waits 4 s" "$run_slow" "$(field update-run-slow-xz stddev)"
  row "raw: cp images, remount, verify, xz -T0 -cd payload, cksum it" "$raw" "$(field raw stddev)"
  row "raw as above with xz -cd (one thread)" "$raw_one" "$(field raw-one-thread stddev)"
  row "raw with -T0 plus the recovery copy onto the root partition" "$recovery" \
    "$(field raw-with-recovery-copy stddev)"
  row "raw with -T0, the old images kept on the volume first" "$with_backup" "$(field raw-with-backup stddev)"
  row "raw with -T0, backup, with the update's flushes" "$flushed" "$(field raw-flushed stddev)"
  row "the same plus the recovery copy" "$flushed_recovery" "$(field raw-flushed-with-recovery-copy stddev)"
  row "raw after the verification: archive flushed, read back" "$after_verify" "$(field raw-after-verify stddev)"
  echo
  printf "  whole run / (5 s + raw after the verification)   %5sx   (target <= %s: %s)\n" \
    "$(ratio "$run" "$(awk -v a="$after_verify" -v w="$WAIT_S" 'BEGIN { print w + a }')")" "$TARGET" \
    "$(verdict "$run" "$goal" '<=')"
  printf "  one-block whole run / (5 s + raw after)          %5sx\n" \
    "$(ratio "$run_single" "$(awk -v a="$after_verify" -v w="$WAIT_S" 'BEGIN { print w + a }')")"
  printf "  whole run with the 4 s decompressor              %9s ms (under 7500 ms: %s)\n" "$(ms "$run_slow")" \
    "$(verdict "$run_slow" 7.5 '<=')"
  printf "  whole run less 5 s / raw with -T0                %5sx   (less 5 s / raw flushed: %sx)\n" \
    "$(ratio "$(minus "$run" "$WAIT_S")" "$raw")" "$(ratio "$(minus "$run" "$WAIT_S")" "$flushed")"
  printf "  raw with one thread / raw with -T0               %5sx\n" "$(ratio "$raw_one" "$raw")"
  if [ -n "$BASE_BIN_DIR" ]; then
    echo "  against $BASE_BIN_DIR/updater (whole runs, hyperfine means):"
    for name in update-run update-run-one-block update-run-slow-xz; do versus "$name"; done
  fi
  if [ -f "$OUT_DIR/rounds" ]; then
    echo "  $ROUNDS rounds taken in turn (medians):"
    r_after=$(round_median raw-after-verify)
    row "  raw after the verification" "$r_after"
    for name in update-run update-run-one-block update-run-slow-xz; do
      printf "    %-30s %9s ms   / (5 s + raw after) %5sx" "$name" "$(ms "$(round_median "$name")")" \
        "$(ratio "$(round_median "$name")" "$(awk -v a="$r_after" -v w="$WAIT_S" 'BEGIN { print w + a }')")"
      if grep -q "^$name-base " "$OUT_DIR/rounds"; then
        printf "   other build %9s ms: %5sx" "$(ms "$(round_median "$name-base")")" \
          "$(ratio "$(round_median "$name")" "$(round_median "$name-base")")"
      fi
      echo
    done
  fi
  printf "  updater's own peak memory (VmHWM)       %6s KiB (target < %s KiB: %s)\n" "$own" "$MEM_TARGET_KIB" \
    "$(awk -v v="$own" -v t="$MEM_TARGET_KIB" 'BEGIN { print (v < t ? "met" : "MISSED") }')"
  echo "  with its children (/usr/bin/time): $(usage update)"
  [ -n "$BASE_BIN_DIR" ] && echo "  the other build's:                 $(usage update-base)"
  echo "  the verification alone:            $(usage verify)"
} | tee "$OUT_DIR/summary.txt"
echo "hyperfine tables: $OUT_DIR/update.{json,md,csv}"
