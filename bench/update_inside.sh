#!/bin/bash
# Runs inside the appliance that bench/update_bench.sh builds (not on its own): lays out a patch
# with 64 MiB of boot images beside the cached root payload, checks one update run with -x, then
# lets hyperfine time, side by side, the whole update run (its 5-second rest included) with the
# payload in blocks, in one block, and behind a decompressor that takes 4 s more, and the raw
# work it cannot avoid (the images copied onto the boot partition and read back after a remount,
# the payload decompressed into the volume and read back once), with and without the flushes the
# update makes (the backup of the old images and the staged archive reach the disk before the
# next step), and the raw work that must follow the verification (the archive flushed and read
# back). Then the updater's own peak memory, from its /proc status, and the run's CPU time and
# peak memory with its children, from /usr/bin/time, beside the verification's alone. Results
# go to standard output between "@@@ BEGIN NAME" and "@@@ END NAME" lines.
set -euo pipefail

RUNS=${RUNS:-3}
WARMUP=${WARMUP:-0}
ROUNDS=${ROUNDS:-0}
ZIMAGE_KIB=${ZIMAGE_KIB:-16384}
RD_KIB=${RD_KIB:-49148}
GRUB_KIB=${GRUB_KIB:-4}

VOLUME=/volume1
PATCH=$VOLUME/upd@te
OLD=$VOLUME/bench/old           # the old images, put back before each run
RAW=$VOLUME/bench/raw           # the boot partition's list, as the install makes it
BOOT=/tmp/bootmnt
DEVICE=/dev/vexaboot2
ROOTMNT=/tmp/rootmnt
PATCHTOOL=/.sandbox/bin/patchtool
OUT=/tmp/bench-out
IMAGES=(zImage rd.gz grub_cksum.vexa)
STAGED=(VexaUpgrade.tar VexaUpgrade.tar.gz .VexaUpgrade.tar.part checksum.vexa checksum.vexa.new)
XZ=/.sandbox/real/xz            # the decompressor itself; /usr/bin/xz is the bench's wrapper
SLOW_XZ=/bench/slow-xz          # while it exists, the wrapper waits 4 s before it decompresses
KEPT=$VOLUME/vexab@ckup         # where the update keeps the old images; the raw work too
RETIRED=$VOLUME/vexab@ckup.retired

# The tar's size in bytes, from xz's own listing (the appliance has no awk).
tar_bytes() {
  local kind _1 _2 _3 size _rest
  while read -r kind _1 _2 _3 size _rest; do [ "$kind" = totals ] && echo "$size"; done < <(xz --robot -l "$1")
}

# VmHWM of a process in KiB; fails once the process has gone (or is a zombie).
hwm_kib() {
  local key value _unit
  while read -r key value _unit; do [ "$key" = VmHWM: ] && { echo "$value"; return 0; }; done <"/proc/$1/status"
  return 1
}

section() { echo "@@@ BEGIN $1"; cat "$2"; echo "@@@ END $1"; }

random_file() { head -c "$(($2 * 1024))" /dev/urandom >"$1"; }

lay_out_patch() {
  mkdir -p "$OLD" "$RAW" "$BOOT" "$ROOTMNT" "$OUT"
  [ -f "$PATCH/hda1.tgz" ] || { echo "no payload in the patch" >&2; exit 1; }
  install -m 0755 /bench/updater "$PATCH/upd@te"
  random_file "$PATCH/zImage" "$ZIMAGE_KIB"
  random_file "$PATCH/rd.gz" "$RD_KIB"
  random_file "$PATCH/grub_cksum.vexa" "$GRUB_KIB"
  # Sizes in KiB; with -x the payload is decompressed whatever they say.
  local tar_size
  tar_size=$(tar_bytes "$PATCH/hda1.tgz")
  local tar_kib=$((tar_size / 1024))
  cat >"$PATCH/VERSION" <<EOF
unique="vexa_x86_64_qa310p"
majorversion="6"
minorversion="2"
buildphase="2"
productversion="6.2"
buildnumber="7400"
extractsize="$tar_kib"
packageextractsize="10"
indexdbextractsize="0"
vexahdpackimgextractsize="0"
EOF
  printf '#!/bin/sh\nexit 0\n' >"$PATCH/uboot_do_upd.sh"
  "$PATCHTOOL" checksum "$PATCH" --trailer >/dev/null
  for label in "${IMAGES[@]}"; do grep -i -e "$label" "$PATCH/checksum.vexa"; done >"$RAW/checksum.vexa"
}

# Before each run: an older release's images of the same sizes on the unmounted boot partition,
# nothing staged on the volume (with "mounted": the partition mounted, as the raw work wants it).
lay_out_old_state() {
  random_file "$OLD/zImage" "$ZIMAGE_KIB"
  random_file "$OLD/rd.gz" "$RD_KIB"
  random_file "$OLD/grub_cksum.vexa" "$GRUB_KIB"
  "$PATCHTOOL" checksum "$OLD" zImage rd.gz grub_cksum.vexa >/dev/null
  cat >/bench/old-state.sh <<EOF
#!/bin/sh
set -e
cd $VOLUME && rm -f ${STAGED[*]} $SLOW_XZ && rm -rf $KEPT $RETIRED
mountpoint -q $BOOT || mount -t ext2 $DEVICE $BOOT
cp -f $OLD/zImage $OLD/rd.gz $OLD/grub_cksum.vexa $OLD/checksum.vexa $BOOT/
umount $BOOT
[ "\${1:-}" != mounted ] || mount -t ext2 $DEVICE $BOOT
EOF
  chmod 0755 /bench/old-state.sh
  /bench/old-state.sh
}

staged_tar_line() { (cd "$VOLUME" && /usr/bin/cksum -o 3 VexaUpgrade.tar); }

# One update run before anything is timed: it must flash, stage the decompressed payload with
# its list, and succeed. It also puts the payload into the page cache, as for every timed run.
check_update_run() {
  local rc=0
  (cd "$VOLUME" && "$PATCH/upd@te" -x) >"$OUT/check.out" 2>&1 || rc=$?
  echo "check run: exit $rc, progress $(cat /tmp/update.progress 2>/dev/null)"
  [ "$rc" -eq 0 ] || { echo "the update run ended with $rc, not 0" >&2; cat "$OUT/check.out" >&2; exit 1; }
  local want
  want=$(tar_bytes "$PATCH/hda1.tgz")
  [ "$(stat -c %s "$VOLUME/VexaUpgrade.tar")" = "$want" ] || { echo "the staged archive is not whole" >&2; exit 1; }
  local line=$(staged_tar_line)
  grep -qF "$line " "$VOLUME/checksum.vexa" || { echo "the staged list does not match: $line" >&2; exit 1; }
  echo "$line" >"$OUT/staged-line"
  mount -t ext2 -o ro "$DEVICE" "$BOOT"
  "$PATCHTOOL" verify "$BOOT" >/dev/null || { echo "the flashed images do not verify" >&2; exit 1; }
  cmp -s "$PATCH/zImage" "$BOOT/zImage" || { echo "the new kernel is not on the partition" >&2; exit 1; }
  umount "$BOOT"
  /bench/old-state.sh
}

# The raw work, as commands; the copy onto the root partition is what the recovery copy moves.
copy="cp -f $PATCH/zImage $PATCH/rd.gz $PATCH/grub_cksum.vexa $RAW/checksum.vexa $BOOT/"
flush="umount $BOOT && mount -t ext2 $DEVICE $BOOT"
verify="$PATCHTOOL verify $BOOT"
unpack="$XZ -T0 -cd $PATCH/hda1.tgz > $VOLUME/VexaUpgrade.tar"
unpack_one="$XZ -cd $PATCH/hda1.tgz > $VOLUME/VexaUpgrade.tar"
readback="cd $VOLUME && /usr/bin/cksum -o 3 VexaUpgrade.tar"
recovery="mount /dev/md0 $ROOTMNT && rm -rf $ROOTMNT/.vexa/patch && mkdir -p $ROOTMNT/.vexa/patch && cp -f $PATCH/zImage $PATCH/rd.gz $PATCH/grub_cksum.vexa $PATCH/VERSION $PATCH/upd@te $ROOTMNT/.vexa/patch/ && umount $ROOTMNT"
raw="$copy && $flush && $verify && $unpack && $readback"
# What must follow the verification once the decompression overlaps the rest: the decompressed
# archive (left unflushed by the preparation) flushed and read back for its list.
after_verify="sync $VOLUME/VexaUpgrade.tar $VOLUME && $readback"
raw_one="$copy && $flush && $verify && $unpack_one && $readback"

# The same work with the flushes the update makes, each where it makes it (sync FILE: fsync;
# sync -f: the whole file system; sync: everything). The flash phase keeps the old images in
# the backup folder, which reaches the disk (each file, the folder, the volume's top) before
# the partition is written; the images reach the partition before their list, which is copied
# under a temporary name, flushed, renamed, and the partition's folder flushed, then everything.
# The staging flushes the archive and its folder before it reads it back for the list, writes the
# list under a temporary name, flushed and renamed, then flushes the volume. The ending renames
# the backup folder away, flushes the volume's top and removes it.
kept_files="$KEPT/zImage $KEPT/rd.gz $KEPT/grub_cksum.vexa $KEPT/checksum.vexa"
keep="mkdir -p $KEPT && cp -f $BOOT/zImage $BOOT/rd.gz $BOOT/grub_cksum.vexa $BOOT/checksum.vexa $KEPT/"
keep_flushed="$keep && sync $kept_files $KEPT $VOLUME"
copy_flushed="cp -f $PATCH/zImage $PATCH/rd.gz $PATCH/grub_cksum.vexa $BOOT/ && sync -f $BOOT && cp -f $RAW/checksum.vexa $BOOT/checksum.vexa.new && sync $BOOT/checksum.vexa.new && mv -f $BOOT/checksum.vexa.new $BOOT/checksum.vexa && sync $BOOT && sync"
stage_flushed="$unpack && sync $VOLUME/VexaUpgrade.tar $VOLUME && cd $VOLUME && /usr/bin/cksum -o 3 VexaUpgrade.tar >checksum.vexa.new && sync checksum.vexa.new && mv -f checksum.vexa.new checksum.vexa && sync $VOLUME && sync -f $VOLUME"
retire="mv $KEPT $RETIRED && sync $VOLUME && rm -rf $RETIRED"
raw_with_backup="$keep && $raw && rm -rf $KEPT"
raw_flushed="$keep_flushed && $copy_flushed && $flush && $verify && $stage_flushed && $retire"

check_raw_work() {
  /bench/old-state.sh mounted
  bash -c "$raw" >"$OUT/raw.out"
  grep -qxF "$(cat "$OUT/staged-line")" "$OUT/raw.out" || { echo "the raw work staged something else" >&2; exit 1; }
  umount "$BOOT"
  # The flushed work leaves what the update leaves: the new images with their list on the
  # partition, the archive's line in the volume's list, no backup folder.
  /bench/old-state.sh mounted
  bash -c "$raw_flushed" >/dev/null
  grep -qxF "$(cat "$OUT/staged-line")" "$VOLUME/checksum.vexa" ||
    { echo "the flushed raw work staged something else" >&2; exit 1; }
  "$PATCHTOOL" verify "$BOOT" >/dev/null && cmp -s "$PATCH/zImage" "$BOOT/zImage" ||
    { echo "the flushed raw work did not leave the new images, verified" >&2; exit 1; }
  [ ! -e "$KEPT" ] && [ ! -e "$RETIRED" ] || { echo "the flushed raw work left its backup" >&2; exit 1; }
  umount "$BOOT"
  /bench/old-state.sh
}

run_benchmark() {
  cd "$VOLUME"
  # The patch's root archive: as patchtool packs it (blocks), or as one block.
  local blocks="cp /bench/hda1-blocks.tgz $PATCH/hda1.tgz" one_block="cp /bench/hda1-one-block.tgz $PATCH/hda1.tgz"
  local this="install -m 0755 /bench/updater $PATCH/upd@te" other="install -m 0755 /bench/updater-base $PATCH/upd@te"
  # Another build's updater, when the benchmark brought one, runs from the same patch folder.
  local base=()
  [ -x /bench/updater-base ] && base=(
    --prepare "$blocks && /bench/old-state.sh && $other" --command-name update-run-base "$PATCH/upd@te -x"
    --prepare "$one_block && /bench/old-state.sh && $other" --command-name update-run-one-block-base "$PATCH/upd@te -x"
    --prepare "$blocks && /bench/old-state.sh && $other && touch $SLOW_XZ" --command-name update-run-slow-xz-base
    "$PATCH/upd@te -x")
  hyperfine --style basic --warmup "$WARMUP" --runs "$RUNS" \
    --export-json "$OUT/update.json" --export-markdown "$OUT/update.md" --export-csv "$OUT/update.csv" \
    --prepare "$blocks && /bench/old-state.sh mounted" --command-name raw "$raw" \
    --prepare "$blocks && /bench/old-state.sh mounted" --command-name raw-one-thread "$raw_one" \
    --prepare "$blocks && /bench/old-state.sh mounted" --command-name raw-with-recovery-copy "$raw && $recovery" \
    --prepare "$blocks && /bench/old-state.sh mounted" --command-name raw-with-backup "$raw_with_backup" \
    --prepare "$blocks && /bench/old-state.sh mounted" --command-name raw-flushed "$raw_flushed" \
    --prepare "$blocks && /bench/old-state.sh mounted" --command-name raw-flushed-with-recovery-copy \
    "$raw_flushed && $recovery" \
    --prepare "$blocks && /bench/old-state.sh && $unpack" --command-name raw-after-verify "$after_verify" \
    --prepare "$blocks && /bench/old-state.sh && $this" --command-name update-run "$PATCH/upd@te -x" \
    --prepare "$one_block && /bench/old-state.sh && $this" --command-name update-run-one-block "$PATCH/upd@te -x" \
    --prepare "$blocks && /bench/old-state.sh && $this && touch $SLOW_XZ" --command-name update-run-slow-xz \
    "$PATCH/upd@te -x" \
    "${base[@]}"
  mountpoint -q "$BOOT" && umount "$BOOT"
  /bench/old-state.sh
  install -m 0755 /bench/updater "$PATCH/upd@te"
  cp /bench/hda1-blocks.tgz "$PATCH/hda1.tgz"
  cd /
}

# ROUNDS rounds of the whole update runs (this build's and, when there is one, the other build's,
# on each payload) and the raw work that must follow the verification, taken in turn outside
# hyperfine, so that a change in the shared machine's load falls on all of them alike
# (hyperfine runs one command's runs one after the other); each round starts with the next
# command. Times from bash's clock, in microseconds (the appliance has no awk).
rounds() {
  local names=(update-run update-run-one-block update-run-slow-xz raw-after-verify)
  [ -x /bench/updater-base ] && names+=(update-run-base update-run-one-block-base update-run-slow-xz-base)
  local blocks="cp /bench/hda1-blocks.tgz $PATCH/hda1.tgz" one_block="cp /bench/hda1-one-block.tgz $PATCH/hda1.tgz"
  local i k name prepare cmd t0 t1 program
  : >"$OUT/rounds"
  cd "$VOLUME"
  for ((i = 0; i < ROUNDS; i++)); do
    for ((k = 0; k < ${#names[@]}; k++)); do
      name=${names[(i + k) % ${#names[@]}]}
      program=/bench/updater
      [ "${name%-base}" != "$name" ] && program=/bench/updater-base
      prepare="$blocks && /bench/old-state.sh && install -m 0755 $program $PATCH/upd@te"
      cmd="$PATCH/upd@te -x"
      case ${name%-base} in
      update-run-one-block) prepare="$one_block && /bench/old-state.sh && install -m 0755 $program $PATCH/upd@te" ;;
      update-run-slow-xz) prepare="$prepare && touch $SLOW_XZ" ;;
      raw-after-verify) prepare="$blocks && /bench/old-state.sh && $unpack"; cmd=$after_verify ;;
      esac
      /bin/sh -c "$prepare" >/dev/null
      t0=$EPOCHREALTIME
      /bin/sh -c "$cmd" >/dev/null 2>&1 || { echo "$name failed in round $i" >&2; exit 1; }
      t1=$EPOCHREALTIME
      echo "$name $(( ${t1/./} - ${t0/./} ))" >>"$OUT/rounds"
    done
  done
  /bench/old-state.sh
  cp /bench/hda1-blocks.tgz "$PATCH/hda1.tgz"
  install -m 0755 /bench/updater "$PATCH/upd@te"
  cd /
}

# The updater's own peak: VmHWM from its status, read until it exits (the high-water mark only
# grows, so the last read is its peak but for the last 20 ms). Then, for each build, a run under
# /usr/bin/time: its wall time, CPU time (user and system, with the children it waited for: the
# decompressor among them) and the largest peak of those processes; and the verification alone,
# the flashed partition's images read back and checked against its list, the same way.
measure_memory() {
  /bench/old-state.sh
  (cd "$VOLUME" && exec "$PATCH/upd@te" -x) >/dev/null 2>&1 &
  local pid=$! hwm=0 v
  while v=$(hwm_kib "$pid" 2>/dev/null); do
    [ "$v" -gt "$hwm" ] && hwm=$v
    sleep 0.02
  done
  wait "$pid" || { echo "the memory run failed" >&2; exit 1; }
  echo "updater-own-peak-kib $hwm" >"$OUT/memory"
  local program name
  for program in /bench/updater /bench/updater-base; do
    [ -x "$program" ] || continue
    name=update
    [ "$program" = /bench/updater-base ] && name=update-base
    /bench/old-state.sh
    install -m 0755 "$program" "$PATCH/upd@te"
    (cd "$VOLUME" && /usr/bin/time -f "%e %U %S %M" -o "$OUT/time-m" "$PATCH/upd@te" -x) >/dev/null 2>&1 ||
      { echo "the timed memory run failed" >&2; exit 1; }
    echo "$name-wall-cpu-user-sys-peak-kib $(tail -n 1 "$OUT/time-m")" >>"$OUT/memory"
  done
  install -m 0755 /bench/updater "$PATCH/upd@te"
  # The run left the new images on the partition, with their list.
  mount -t ext2 -o ro "$DEVICE" "$BOOT"
  /usr/bin/time -f "%e %U %S %M" -o "$OUT/time-m" "$PATCHTOOL" verify "$BOOT" >/dev/null 2>&1 ||
    { echo "the verification alone failed" >&2; exit 1; }
  umount "$BOOT"
  echo "verify-wall-cpu-user-sys-peak-kib $(tail -n 1 "$OUT/time-m")" >>"$OUT/memory"
  /bench/old-state.sh
}

lay_out_patch
lay_out_old_state
check_update_run
check_raw_work
uptime >"$OUT/load"
run_benchmark
[ "$ROUNDS" -gt 0 ] && rounds
uptime >>"$OUT/load"
measure_memory

section load "$OUT/load"
section update.csv "$OUT/update.csv"
section update.json "$OUT/update.json"
section update.md "$OUT/update.md"
section memory "$OUT/memory"
[ "$ROUNDS" -gt 0 ] && section rounds "$OUT/rounds"
exit 0
