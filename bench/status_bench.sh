#!/usr/bin/env bash
# updater-status beside GNU cksum of the same files, in one appliance: 64 MiB of boot images on
# the boot partition and the update benchmark's staged archive (the tar its payload decompresses
# to, about 512 MiB) on an ext4 update volume, each with its list. updater-status takes the
# locks, checks the boot partition with e2fsck -fn, mounts it read-only and verifies every image
# and the archive; cksum only mounts and reads the same files. Not part of the test run; needs root.
#
#   bench/status_bench.sh          (build/bin/{updater-status,patchtool,sandbox,sandbox-standin})
#   RUNS=10 WARMUP=2 OUT_DIR=dir BIN_DIR=build/bin PAYLOAD_MIB=512 bench/status_bench.sh
#
# The archive is the update benchmark's payload decompressed when build/bench/update-payload holds
# it, otherwise a tar of the host's /usr files of the same size (made once, kept there).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
BIN_DIR=${BIN_DIR:-$root/build/bin}
OUT_DIR=${OUT_DIR:-$root/build/bench/status}
PAYLOAD_DIR=${PAYLOAD_DIR:-$root/build/bench/update-payload}
PAYLOAD_MIB=${PAYLOAD_MIB:-512}
RUNS=${RUNS:-10}
WARMUP=${WARMUP:-2}
TARGET_S=1.0

require_bench_tools "$BIN_DIR"
[ -x "$BIN_DIR/updater-status" ] || { echo "no $BIN_DIR/updater-status (build it first)" >&2; exit 2; }
mkdir -p "$OUT_DIR" "$PAYLOAD_DIR"

tar_file=$PAYLOAD_DIR/staged-${PAYLOAD_MIB}M.tar
if [ ! -f "$tar_file" ]; then
  payload=$PAYLOAD_DIR/hda1-files-${PAYLOAD_MIB}M-blocks.tgz
  if [ -f "$payload" ]; then
    echo "the staged archive: $payload decompressed, once"
    xz -cd "$payload" >"$tar_file.part"
  else
    echo "the staged archive: a tar of /usr files of about $PAYLOAD_MIB MiB, once"
    list=$(mktemp)
    find /usr -xdev -type f -size -8M -printf '%s\t%p\n' 2>/dev/null | sort -t "$(printf '\t')" -k2 |
      awk -F '\t' -v max=$((PAYLOAD_MIB * 1024 * 1024)) '{ total += $1; if (total <= max) print $2 }' >"$list"
    tar -C / -cf "$tar_file.part" --verbatim-files-from -T <(sed 's|^/||' "$list")
    rm -f "$list"
  fi
  mv "$tar_file.part" "$tar_file"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/status-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
qa310_scenario >"$work/bench.scn"
cat >>"$work/bench.scn" <<END
boot_mib = 96
volume /volume1 size=1G ext4
copy /bench/VexaUpgrade.tar = $tar_file
copy /bench/cksum = /usr/bin/cksum
copy /bench/status_inside.sh = $root/bench/status_inside.sh
END

echo "$(load_note) (before)"
run_in_appliance "$BIN_DIR" "$work/bench.scn" "$OUT_DIR/sandbox-run.log" \
  /usr/bin/env RUNS="$RUNS" WARMUP="$WARMUP" /bin/bash /bench/status_inside.sh
split_sections "$OUT_DIR/sandbox-run.log" "$OUT_DIR" load status.csv status.json status.md

csv=$OUT_DIR/status.csv
look=$(csv_field "$csv" updater-status mean)
text=$(csv_field "$csv" updater-status-text mean)
sums=$(csv_field "$csv" cksum mean)
{
  echo "updater-status against cksum of the same files (64 MiB of boot images, $(du -m "$tar_file" | cut -f1) MiB staged archive)"
  echo "in one appliance; mean of $RUNS runs after $WARMUP warm-up"
  sed '1s/^/load before: /; 2s/^/load after:  /' "$OUT_DIR/load"
  printf "  %-44s %9s ms (sd %s)\n" "updater-status --json" "$(ms "$look")" "$(ms "$(csv_field "$csv" updater-status stddev)")"
  printf "  %-44s %9s ms (sd %s)\n" "updater-status (text)" "$(ms "$text")" "$(ms "$(csv_field "$csv" updater-status-text stddev)")"
  printf "  %-44s %9s ms (sd %s)\n" "mount -o ro, cksum of the same files, umount" "$(ms "$sums")" "$(ms "$(csv_field "$csv" cksum stddev)")"
  echo
  printf "  updater-status / cksum                  %5sx\n" "$(ratio "$look" "$sums")"
  printf "  updater-status answers within %s s:    %s\n" "$TARGET_S" "$(verdict "$look" "$TARGET_S" '<=')"
} | tee "$OUT_DIR/summary.txt"
echo "hyperfine tables: $OUT_DIR/status.{json,md,csv}"
