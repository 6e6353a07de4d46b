#!/bin/bash
# Runs inside the appliance that bench/flash_bench.sh builds (not on its own): lays out the
# patch and the old boot images, checks one update run, then lets hyperfine time, side by side,
# the update run, the same run with "noflashupdate", the raw work (cp of the images onto the
# boot partition plus `patchtool verify`), `e2fsck -pf` of the clean partition alone, and what
# one step through the shell costs; when the benchmark brought another build's updater
# (/bench/updater-base), its update run too, from a patch folder of its own. With TRACE=1 one
# more update run goes under strace (only the traced calls stop it) to show where the phase
# spends its time. Results go to standard output between "@@@ BEGIN NAME" and "@@@ END NAME"
# lines.
set -euo pipefail

RUNS=${RUNS:-5}
WARMUP=${WARMUP:-1}
OLD_IMAGES=${OLD_IMAGES:-same}   # same: an older release's images of the same sizes; none: an empty partition
TRACE=${TRACE:-0}
PAIRS=${PAIRS:-0}                 # with the other build: its runs and this one's taken in turn
ZIMAGE_KIB=${ZIMAGE_KIB:-8192}
RD_KIB=${RD_KIB:-24572}
GRUB_KIB=${GRUB_KIB:-4}

PATCH=/volume1/upd@te             # the patch: the updater finds it from its own path
NOFLASH=/volume1/noflash/upd@te   # the same patch with "noflashupdate"
BASE=/volume1/base/upd@te         # the same patch with the other build's updater
BASE_UPDATER=/bench/updater-base
OLD=/volume1/bench/old            # the old images, put back before each run
RAW=/volume1/bench/raw            # the boot partition's list, as the install makes it
KEPT=/volume1/bench/kept          # where the raw work keeps the old images
BOOT=/tmp/bootmnt
DEVICE=/dev/vexaboot2
PATCHTOOL=/.sandbox/bin/patchtool
STAMPS=/tmp/flash-stamps
OUT=/tmp/bench-out
IMAGES=(zImage rd.gz grub_cksum.vexa)

section() { echo "@@@ BEGIN $1"; cat "$2"; echo "@@@ END $1"; }

random_file() { head -c "$(($2 * 1024))" /dev/urandom >"$1"; }

lay_out_patch() {
  mkdir -p "$PATCH" "$OLD" "$RAW" "$KEPT" "$BOOT" "$OUT"
  install -m 0755 /bench/updater "$PATCH/upd@te"
  random_file "$PATCH/zImage" "$ZIMAGE_KIB"
  random_file "$PATCH/rd.gz" "$RD_KIB"
  random_file "$PATCH/grub_cksum.vexa" "$GRUB_KIB"
  cat >"$PATCH/VERSION" <<'EOF'
unique="vexa_x86_64_qa310p"
majorversion="6"
minorversion="2"
buildphase="2"
productversion="6.2"
buildnumber="7400"
extractsize="1000"
packageextractsize="10"
indexdbextractsize="0"
vexahdpackimgextractsize="0"
EOF
  printf '#!/bin/sh\nexit 0\n' >"$PATCH/uboot_do_upd.sh"
  "$PATCHTOOL" checksum "$PATCH" --trailer >/dev/null
  # The twin shares the files; only its marker differs.
  mkdir -p "$NOFLASH"
  cp -al "$PATCH/." "$NOFLASH/"
  : >"$NOFLASH/noflashupdate"
  # The other build's updater gets a copy with its own list, since the list names the updater.
  if [ -x "$BASE_UPDATER" ]; then
    mkdir -p "$BASE"
    cp -al "$PATCH/." "$BASE/"
    rm -f "$BASE/upd@te" "$BASE/checksum.vexa"
    install -m 0755 "$BASE_UPDATER" "$BASE/upd@te"
    "$PATCHTOOL" checksum "$BASE" --trailer >/dev/null
  fi
  # The list that the install puts on the partition: the patch's lines for each label.
  for label in "${IMAGES[@]}"; do grep -i -e "$label" "$PATCH/checksum.vexa"; done >"$RAW/checksum.vexa"
}

# The boot partition as it is before an update, unmounted, so nothing of it is in the page
# cache: an older release's images of the same sizes and their list, or nothing.
lay_out_old_images() {
  local put="cp -f $OLD/zImage $OLD/rd.gz $OLD/grub_cksum.vexa $OLD/checksum.vexa $BOOT/"
  if [ "$OLD_IMAGES" = same ]; then
    random_file "$OLD/zImage" "$ZIMAGE_KIB"
    random_file "$OLD/rd.gz" "$RD_KIB"
    random_file "$OLD/grub_cksum.vexa" "$GRUB_KIB"
    "$PATCHTOOL" checksum "$OLD" zImage rd.gz grub_cksum.vexa >/dev/null
  else
    put="rm -f $BOOT/zImage $BOOT/rd.gz $BOOT/grub_cksum.vexa $BOOT/checksum.vexa"
  fi
  cat >/bench/old-state.sh <<EOF
#!/bin/sh
# Puts the partition back as it was before the update and unmounts it; with "mounted", mounts
# it again.
set -e
mountpoint -q $BOOT || mount -t ext2 $DEVICE $BOOT
$put
umount $BOOT
[ "\${1:-}" != mounted ] || mount -t ext2 $DEVICE $BOOT
EOF
  chmod 0755 /bench/old-state.sh
  /bench/old-state.sh
}

# The partition holds the patch's images and a list that verifies them.
expect_new_images() {
  mount -t ext2 -o ro "$DEVICE" "$BOOT"
  local name ok=1
  for name in "${IMAGES[@]}"; do cmp -s "$PATCH/$name" "$BOOT/$name" || ok=0; done
  "$PATCHTOOL" verify "$BOOT" >/dev/null || ok=0
  umount "$BOOT"
  [ "$ok" = 1 ] || { echo "the update did not leave the new images, verified" >&2; exit 1; }
}

# One update run of the patch folder $1 before anything is timed: it must flash, verify and
# succeed (the patch brings no root payload, so the staging has nothing to stage).
check_update_run() {
  /bench/old-state.sh
  rm -f "$STAMPS"
  local rc=0
  (cd /volume1 && "$1/upd@te") >"$OUT/check.out" 2>&1 || rc=$?
  echo "check run of $1: exit $rc, progress $(cat /tmp/update.progress 2>/dev/null)"
  [ "$rc" -eq 0 ] || { echo "the update run ended with $rc, not 0" >&2; cat "$OUT/check.out" >&2; exit 1; }
  [ "$(grep -c '^start ' "$STAMPS")" -eq 1 ] && [ "$(grep -c '^end ' "$STAMPS")" -eq 1 ] ||
    { echo "the flash phase left no stamps" >&2; exit 1; }
  expect_new_images
  rm -f "$STAMPS"
}

check_raw_work() {
  /bench/old-state.sh mounted
  cp -f "$PATCH/zImage" "$PATCH/rd.gz" "$PATCH/grub_cksum.vexa" "$RAW/checksum.vexa" "$BOOT/"
  umount "$BOOT"
  mount -t ext2 "$DEVICE" "$BOOT"
  "$PATCHTOOL" verify "$BOOT" >/dev/null || { echo "the raw work does not verify" >&2; exit 1; }
  umount "$BOOT"
  /bench/old-state.sh
  # The timed check must find the partition clean, as the phase does: nothing to repair.
  /sbin/e2fsck -pf "$DEVICE" >"$OUT/e2fsck.out" 2>&1 ||
    { echo "e2fsck -pf of the partition exits $?, not 0" >&2; cat "$OUT/e2fsck.out" >&2; exit 1; }
}

run_benchmark() {
  local copy="cp -f $PATCH/zImage $PATCH/rd.gz $PATCH/grub_cksum.vexa $RAW/checksum.vexa $BOOT/"
  local keep="cp -f $BOOT/zImage $BOOT/rd.gz $BOOT/grub_cksum.vexa $BOOT/checksum.vexa $KEPT/"
  local flush="umount $BOOT && mount -t ext2 $DEVICE $BOOT"
  local verify="$PATCHTOOL verify $BOOT"
  local extra=() base=()
  # Ten steps, as one is below what hyperfine can tell from its own shell's start (a mean of
  # zero, which its Markdown table cannot divide by).
  local ten_steps='for i in 0 1 2 3 4 5 6 7 8 9; do /bin/sh -c /bin/true; done'
  # With old images the phase also copies them off the partition first.
  [ "$OLD_IMAGES" = same ] && extra=(--prepare '/bench/old-state.sh mounted'
    --command-name raw-keep-cp-flush-verify "$keep && $copy && $flush && $verify")
  # Each update run notes its command's name among the stamps, so that every phase span is
  # told apart by the build that ran it.
  [ -x "$BASE_UPDATER" ] && base=(--prepare "/bench/old-state.sh && echo 'run update-run-base' >>$STAMPS"
    --command-name update-run-base "$BASE/upd@te")
  cd /volume1
  # Every command starts from the old images on an unmounted partition; the raw work finds it
  # mounted, as the flash phase has it after its unlock. The update runs come last, so that
  # the partition ends as the last one left it. The check of the clean partition alone is the
  # one the flash phase starts with (the partition is unmounted and clean then, too).
  hyperfine --style basic -i --warmup "$WARMUP" --runs "$RUNS" \
    --export-json "$OUT/flash.json" --export-markdown "$OUT/flash.md" --export-csv "$OUT/flash.csv" \
    --prepare '/bench/old-state.sh mounted' --command-name raw-cp-verify-cached "$copy && $verify" \
    --prepare '/bench/old-state.sh mounted' --command-name raw-cp-flush-verify "$copy && $flush && $verify" \
    "${extra[@]}" \
    --prepare /bench/old-state.sh --command-name e2fsck-pf-clean "/sbin/e2fsck -pf $DEVICE" \
    --prepare true --command-name shell-step-x10 "$ten_steps" \
    --prepare /bench/old-state.sh --command-name update-run-noflash "$NOFLASH/upd@te" \
    "${base[@]}" \
    --prepare "/bench/old-state.sh && echo 'run update-run' >>$STAMPS" --command-name update-run "$PATCH/upd@te"
  mountpoint -q "$BOOT" && umount "$BOOT"
  cd /
}

# PAIRS runs of each build taken in turn (the other build's, then this one's), outside
# hyperfine, so that a change in the machine's load falls on both alike; each named among the
# stamps.
paired_runs() {
  local i name dir
  for ((i = 0; i < PAIRS; i++)); do
    for name in paired-base paired; do
      dir=$PATCH
      [ "$name" = paired-base ] && dir=$BASE
      /bench/old-state.sh
      echo "run $name" >>"$STAMPS"
      (cd /volume1 && "$dir/upd@te") >/dev/null 2>&1 || { echo "the $name update run failed" >&2; exit 1; }
    done
  done
}

# One more update run under strace: process starts and ends, mounts, the wait, log messages.
trace_update_run() {
  /bench/old-state.sh
  (cd /volume1 && strace -f --seccomp-bpf -ttt -qq -s 160 -e signal=none \
    -e trace=execve,exit_group,mount,umount2,clock_nanosleep,sendto -o "$OUT/trace" "$PATCH/upd@te") \
    >/dev/null 2>&1 || true
}

lay_out_patch
lay_out_old_images
[ -x "$BASE_UPDATER" ] && check_update_run "$BASE"
check_update_run "$PATCH"
check_raw_work
uptime >"$OUT/load"
run_benchmark
[ -x "$BASE_UPDATER" ] && [ "$PAIRS" -gt 0 ] && paired_runs
uptime >>"$OUT/load"
# The last timed run went through the whole phase, and the raw work still verifies.
expect_new_images
check_raw_work
cp "$STAMPS" "$OUT/stamps"
[ "$TRACE" = 1 ] && trace_update_run

section load "$OUT/load"
section flash.csv "$OUT/flash.csv"
section flash.json "$OUT/flash.json"
section flash.md "$OUT/flash.md"
section stamps "$OUT/stamps"
[ "$TRACE" = 1 ] && section trace "$OUT/trace"
exit 0
