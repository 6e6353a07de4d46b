#!/usr/bin/env bash
# Side by side, in one run: patchtool's in-process CRC against GNU cksum and against the read
# limit (cat) on a file in the page cache, and `patchtool verify` of a folder of images against
# GNU cksum over the same files; plus peak memory. Not part of the test run.
#
#   bench/cksum_bench.sh            (build/bin/patchtool must exist)
#   SIZE_MIB=1024 RUNS=10 WARMUP=2 PATCHTOOL=path BENCH_DIR=/some/tmp OUT_DIR=dir bench/cksum_bench.sh
#
# hyperfine runs each contender WARMUP times unmeasured, then RUNS times; its tables go to
# OUT_DIR (default build/bench/cksum) as JSON, Markdown and CSV.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
PATCHTOOL=${PATCHTOOL:-$root/build/bin/patchtool}
GNU_CKSUM=/usr/bin/cksum
SIZE_MIB=${SIZE_MIB:-1024}
RUNS=${RUNS:-10}
WARMUP=${WARMUP:-2}
OUT_DIR=${OUT_DIR:-$root/build/bench/cksum}

[ -x "$PATCHTOOL" ] || { echo "no patchtool at $PATCHTOOL (build it first)" >&2; exit 2; }
[ -x "$GNU_CKSUM" ] || { echo "no $GNU_CKSUM" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time (Debian package 'time')" >&2; exit 2; }
ensure_hyperfine || { echo "hyperfine is needed" >&2; exit 2; }
mkdir -p "$OUT_DIR"

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/cksum-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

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

q() { printf '%q' "$1"; }
names=(cat gnu-cksum patchtool-cksum gnu-cksum-images patchtool-verify)
commands=(
  "cat $(q "$big")"
  "$GNU_CKSUM $(q "$big")"
  "$(q "$PATCHTOOL") cksum -o 3 $(q "$big")"
  "$GNU_CKSUM $(printf '%q ' "${images[@]}")"
  "$(q "$PATCHTOOL") verify $(q "$work/patch") --strict"
)
args=()
for i in "${!names[@]}"; do args+=(--command-name "${names[$i]}" "${commands[$i]}"); done

load_before=$(load_note)
echo "$load_before"
# No shell between hyperfine and the programs (-N): the warm-up also fills the page cache.
hyperfine -N --style basic --warmup "$WARMUP" --runs "$RUNS" \
  --export-json "$OUT_DIR/cksum.json" --export-markdown "$OUT_DIR/cksum.md" \
  --export-csv "$OUT_DIR/cksum.csv" "${args[@]}"
load_after=$(load_note)

# Peak resident memory in KiB.
peak_kib() {
  /usr/bin/time -f %M -o "$work/time.out" "$@" >/dev/null
  tail -n 1 "$work/time.out"
}
mem_cksum=$(peak_kib "$PATCHTOOL" cksum -o 3 "$big")
mem_verify=$(peak_kib "$PATCHTOOL" verify "$work/patch" --strict)
mem_gnu=$(peak_kib "$GNU_CKSUM" "$big")

csv=$OUT_DIR/cksum.csv
mean() { csv_field "$csv" "$1" mean; }
mibs() { awk -v s="$1" -v mib="$SIZE_MIB" 'BEGIN { printf "%7.0f MiB/s", (s > 0 ? mib / s : 0) }'; }
{
  echo "mean of $RUNS runs after $WARMUP warm-ups, ${SIZE_MIB} MiB in the page cache"
  echo "$("$GNU_CKSUM" --debug /dev/null 2>&1 >/dev/null | head -n 1 || true)"
  echo "$load_before"
  echo "$load_after (after the runs)"
  printf "  %-34s %8s ms %s\n" "cat FILE" "$(ms "$(mean cat)")" "$(mibs "$(mean cat)")"
  printf "  %-34s %8s ms %s\n" "GNU cksum FILE" "$(ms "$(mean gnu-cksum)")" "$(mibs "$(mean gnu-cksum)")"
  printf "  %-34s %8s ms %s\n" "patchtool cksum -o 3 FILE" "$(ms "$(mean patchtool-cksum)")" "$(mibs "$(mean patchtool-cksum)")"
  printf "  %-34s %8s ms\n" "GNU cksum over the images" "$(ms "$(mean gnu-cksum-images)")"
  printf "  %-34s %8s ms\n" "patchtool verify --strict" "$(ms "$(mean patchtool-verify)")"
  echo
  vs_gnu=$(ratio "$(mean gnu-cksum)" "$(mean patchtool-cksum)")
  vs_cat=$(ratio "$(mean cat)" "$(mean patchtool-cksum)")
  verify_share=$(ratio "$(mean patchtool-verify)" "$(mean gnu-cksum-images)")
  printf "  throughput vs GNU cksum     %5sx   (target >= 1.30: %s)\n" "$vs_gnu" "$(verdict "$vs_gnu" 1.3 '>=')"
  printf "  throughput vs cat           %5sx   (target >= 0.85: %s)\n" "$vs_cat" "$(verdict "$vs_cat" 0.85 '>=')"
  printf "  verify time / GNU cksum     %5sx   (target <= 0.85: %s)\n" "$verify_share" "$(verdict "$verify_share" 0.85 '<=')"
  printf "  peak memory: patchtool cksum %s KiB, verify %s KiB (target < 16384: %s, %s); GNU cksum %s KiB\n" \
    "$mem_cksum" "$mem_verify" "$(verdict "$mem_cksum" 16383 '<=')" "$(verdict "$mem_verify" 16383 '<=')" "$mem_gnu"
} | tee "$OUT_DIR/summary.txt"
echo "hyperfine tables: $OUT_DIR/cksum.{json,md,csv}"
