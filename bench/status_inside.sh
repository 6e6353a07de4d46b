#!/bin/bash
# Runs inside the appliance that bench/status_bench.sh builds: lays out 64 MiB of boot images
# with their list on the boot partition and the staged 512 MiB archive with its list on the
# volume, checks that updater-status sees them verified, then times it beside GNU cksum of the
# same files (the boot partition mounted read-only for cksum, as updater-status mounts it).
set -euo pipefail
RUNS=${RUNS:-10}
WARMUP=${WARMUP:-2}
patchtool=/.sandbox/bin/patchtool
status=/.sandbox/bin/updater-status

mkdir -p /tmp/prep
mount -t ext2 /dev/vexaboot2 /tmp/prep
head -c $((40 * 1024 * 1024)) /dev/urandom >/tmp/prep/zImage
head -c $((24 * 1024 * 1024 - 4096)) /dev/urandom >/tmp/prep/rd.gz
head -c 4096 /dev/urandom >/tmp/prep/grub_cksum.vexa
$patchtool checksum /tmp/prep zImage rd.gz grub_cksum.vexa
umount /tmp/prep
mv /bench/VexaUpgrade.tar /volume1/VexaUpgrade.tar
(cd /volume1 && $patchtool checksum /volume1 VexaUpgrade.tar)
sync

$status >/tmp/look.txt || true
cat /tmp/look.txt
grep -q '^updater-status: update staged for the next boot$' /tmp/look.txt ||
  { echo "updater-status does not see the staged update verified" >&2; exit 1; }
grep -q "its checksum.vexa verifies its images" /tmp/look.txt ||
  { echo "updater-status does not see the boot images verified" >&2; exit 1; }

cksum_all='mount -t ext2 -o ro /dev/vexaboot2 /tmp/prep && /bench/cksum /tmp/prep/zImage /tmp/prep/rd.gz /tmp/prep/grub_cksum.vexa /volume1/VexaUpgrade.tar >/dev/null; s=$?; umount /tmp/prep; exit $s'
echo "@@@ BEGIN load"
uptime
hyperfine --style none --runs "$RUNS" --warmup "$WARMUP" \
  --export-csv /tmp/status.csv --export-json /tmp/status.json --export-markdown /tmp/status.md \
  -n updater-status "$status --json" \
  -n cksum "/bin/sh -c '$cksum_all'" \
  -n updater-status-text "$status" >/dev/null
uptime
echo "@@@ END load"
for f in csv json md; do
  echo "@@@ BEGIN status.$f"
  cat /tmp/status.$f
  echo "@@@ END status.$f"
done
