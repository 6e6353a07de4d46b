/* Room for the patch's package archive on the internal data volumes. */
#ifndef UPDT_CAPACITY_H
#define UPDT_CAPACITY_H

#include <stddef.h>
#include <stdint.h>

#include "vlibc_list.h"

/* 0 when the archive fits, else 16 (with advice for the user when volumes are too small). */
int CheckPackageSize(int64_t package_extract_size);
/* true when no internal volume can take the archive. */
bool CheckPackageSizeFullVolume(int64_t package_extract_size);

/* The room the archive needs on one volume, in KiB (twice its unpacked size). */
int64_t PackageNeedKiB(int64_t package_extract_size);
/* A volume with this many bytes available suffices for the need. */
bool VolumeRoomSuffices(uint64_t avail_bytes, int64_t need_kib);
/* "Insufficient capacity ..." advice naming the megabytes to make available; returns buf. */
const char *CapacityAdvice(int64_t need_kib, char *buf, size_t size);

/* Outcome of walking the candidate volume paths. */
enum class VolumeScan { kFits, kNoRoom };
/* Walks paths in order: external ones are counted, internal ones measured by avail_bytes until
 * one suffices. No internal path at all counts as fitting. */
VolumeScan ScanVolumes(const StrList *paths, int64_t need_kib, const char *tag,
                       uint64_t (*avail_bytes)(const char *path));

#endif
