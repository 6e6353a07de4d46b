#!/usr/bin/env bash
# Side by side, in one run: patchtool's in-process CRC against GNU cksum and against the read
# limit (cat to /dev/null) on a file in the page cache, and `patchtool verify` of a folder of
# images against GNU cksum over the same files; plus peak memory. Not part of the test run.
#
#   bench/cksum_bench.sh            (build/bin/patchtool must exist)
#   SIZE_MIB=1024 REPS=3 PATCHTOOL=path BENCH_DIR=/some/tmp bench/cksum_bench.sh
#
# Every timing is the best of REPS runs, the contenders interleaved so that load from other
# work on the machine hits them alike.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
PATCHTOOL=${PATCHTOOL:-$root/build/bin/patchtool}
GNU_CKSUM=/usr/bin/cksum
SIZE_MIB=${SIZE_MIB:-1024}
REPS=${REPS:-3}

[ -x "$PATCHTOOL" ] || { echo "no patchtool at $PATCHTOOL (build it first)" >&2; exit 2; }
[ -x "$GNU_CKSUM" ] || { echo "no $GNU_CKSUM" >&2; exit 2; }

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/cksum-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Milliseconds that a command takes, its output thrown away.
elapsed_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

# Peak resident memory in KiB of a command.
peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$work/time.out" "$@" >/dev/null
    tail -n 1 "$work/time.out"
  else
    "$@" >/dev/null &
    local pid=$! hwm=0 v
    while kill -0 "$pid" 2>/dev/null; do
      v=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$v" ] && hwm=$v
      sleep 0.01
    done
    wait "$pid"
    echo "$hwm"
  fi
}

# best NAME: keeps the smallest time seen for NAME.
declare -A best
note() { local name=$1 ms=$2; if [ -z "${best[$name]:-}" ] || [ "$ms" -lt "${best[$name]}" ]; then best[$name]=$ms; fi; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v v="$1" -v t="$2" -v dir="$3" 'BEGIN { ok = (dir == ">=" ? v >= t : v <= t); print (ok ? "met" : "MISSED") }'; }

echo "preparing a ${SIZE_MIB} MiB file and a folder of images of the same size in $work"
big=$work/big.img
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$big"
mkdir "$work/patch"
# Image sizes as shares of the total: hda1.tgz 3/4, rd.gz 3/16, zImage and the rest 1/32 each.
unit=$((SIZE_MIB * 1024 * 1024 / 32))
declare -A shares=([hda1.tgz]=24 [rd.gz]=6 [zImage]=1 [grub_cksum.vexa]=1)
offset=0
for name in hda1.tgz rd.gz zImage grub_cksum.vexa; do
  bytes=$((shares[$name] * unit))
  dd if="$big" of="$work/patch/$name" bs=1M skip="$offset" count="$bytes" \
     iflag=skip_bytes,count_bytes status=none
  offset=$((offset + bytes))
done
"$PATCHTOOL" checksum "$work/patch" --trailer >/dev/null
images=("$work/patch/hda1.tgz" "$work/patch/rd.gz" "$work/patch/zImage" "$work/patch/grub_cksum.vexa")

# Same answers first.
ours=$("$PATCHTOOL" cksum -o 3 "$big")
gnu=$("$GNU_CKSUM" "$big")
[ "$ours" = "$gnu" ] || { echo "MISMATCH: patchtool '$ours' vs GNU '$gnu'" >&2; exit 1; }
"$PATCHTOOL" verify "$work/patch" --strict >/dev/null || { echo "verify failed" >&2; exit 1; }

# Warm the page cache.
cat "$big" "${images[@]}" >/dev/null

for ((rep = 1; rep <= REPS; rep++)); do
  note cat "$(elapsed_ms cat "$big")"
  note gnu "$(elapsed_ms "$GNU_CKSUM" "$big")"
  note ours "$(elapsed_ms "$PATCHTOOL" cksum -o 3 "$big")"
  note gnu_files "$(elapsed_ms "$GNU_CKSUM" "${images[@]}")"
  note verify "$(elapsed_ms "$PATCHTOOL" verify "$work/patch" --strict)"
done

mem_cksum=$(peak_kib "$PATCHTOOL" cksum -o 3 "$big")
mem_verify=$(peak_kib "$PATCHTOOL" verify "$work/patch" --strict)
mem_gnu=$(peak_kib "$GNU_CKSUM" "$big")

mibs() { awk -v ms="$1" -v mib="$SIZE_MIB" 'BEGIN { printf "%7.0f MiB/s", (ms > 0 ? mib * 1000 / ms : 0) }'; }
echo
echo "best of $REPS, ${SIZE_MIB} MiB in the page cache; $("$GNU_CKSUM" --debug /dev/null 2>&1 >/dev/null | head -n 1 || true)"
printf "  %-34s %6d ms %s\n" "cat FILE > /dev/null" "${best[cat]}" "$(mibs "${best[cat]}")"
printf "  %-34s %6d ms %s\n" "GNU cksum FILE" "${best[gnu]}" "$(mibs "${best[gnu]}")"
printf "  %-34s %6d ms %s\n" "patchtool cksum -o 3 FILE" "${best[ours]}" "$(mibs "${best[ours]}")"
printf "  %-34s %6d ms\n" "GNU cksum over the images" "${best[gnu_files]}"
printf "  %-34s %6d ms\n" "patchtool verify --strict" "${best[verify]}"
echo
vs_gnu=$(ratio "${best[gnu]}" "${best[ours]}")
vs_cat=$(ratio "${best[cat]}" "${best[ours]}")
verify_share=$(ratio "${best[verify]}" "${best[gnu_files]}")
printf "  throughput vs GNU cksum     %5sx   (target >= 1.30: %s)\n" "$vs_gnu" "$(verdict "$vs_gnu" 1.3 '>=')"
printf "  throughput vs cat           %5sx   (target >= 0.85: %s)\n" "$vs_cat" "$(verdict "$vs_cat" 0.85 '>=')"
printf "  verify time / GNU cksum     %5sx   (target <= 0.85: %s)\n" "$verify_share" "$(verdict "$verify_share" 0.85 '<=')"
printf "  peak memory: patchtool cksum %s KiB, verify %s KiB (target < 16384: %s, %s); GNU cksum %s KiB\n" \
  "$mem_cksum" "$mem_verify" "$(verdict "$mem_cksum" 16383 '<=')" "$(verdict "$mem_verify" 16383 '<=')" "$mem_gnu"
