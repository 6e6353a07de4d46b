/* The package archive must fit twice over on at least one internal data volume. */
#include "capacity.h"

#include <stdio.h>

#include "message_file.h"
#include "update_codes.h"
#include "vexa_fs.h"
#include "vlibc_error.h"
#include "vexa_paths.h"

namespace {

// Passed as the enumeration prefix, so only paths under "/volume" become candidates.
const char kVolumePrefix[] = "/volume";

bool IsInternalVolume(const char *path)
{
    VOLUME_ID id{};
    // A path that fails to parse counts as not internal, which ScanVolumes treats as external.
    return VLIBCVolumePathParse(path, &id) == 1 && id.kind == VOL_KIND_INTERNAL;
}

/* The scan shared by both forms; false for no room (including when volumes cannot be listed). */
bool PackageFits(int64_t need_kib, const char *tag, bool *listed)
{
    *listed = false;
    bool fits = false;
    // If the list cannot be allocated, fits and listed stay false, so CheckPackageSize reports no
    // space without advice.
    StrList *paths = VLIBCListAlloc(1024);
    if (paths) {
        FS_PATH_FILTER filter{};
        filter.szPrefix = kVolumePrefix;
        filter.access = FS_ACCESS_RW;
        // An enumeration failure also leaves listed false and the result no room.
        if (VLIBCFSPathEnum(&filter, &paths) != 0) {
            VLOG_ERR("Failed to enumerate file system path, errno=%d \n", (int)VLIBCErrGet());
        } else {
            *listed = true;
            fits = ScanVolumes(paths, need_kib, tag, VLIBCFSGetFSAvailSize) == VolumeScan::kFits;
        }
        VLIBCListFree(paths);
    }
    VLOG_ERR("%s, err=%d", tag, fits ? 0 : -1);
    return fits;
}

}  // namespace

int64_t PackageNeedKiB(int64_t package_extract_size)
{
    // Doubling saturates instead of overflowing: 500 becomes 1000, and anything above INT64_MAX /
    // 2 becomes INT64_MAX.
    if (package_extract_size > INT64_MAX / 2) return INT64_MAX;
    if (package_extract_size < INT64_MIN / 2) return INT64_MIN;
    return package_extract_size * 2;
}

bool VolumeRoomSuffices(uint64_t avail_bytes, int64_t need_kib)
{
    // A negative need counts as met by any volume.
    if (need_kib < 0) return true;
    // Bytes are floored to KiB and must exceed the need: 2048000 bytes is 2000 KiB, which does not
    // suffice for a need of 2000.
    return avail_bytes / 1024 > static_cast<uint64_t>(need_kib);
}

const char *CapacityAdvice(int64_t need_kib, char *buf, size_t size)
{
    snprintf(buf, size,
             "Insufficient capacity for update. Please make sure the volume has at least %.2f MB "
             "available.",
             static_cast<double>(need_kib / 1024 + 1));
    return buf;
}

VolumeScan ScanVolumes(const StrList *paths, int64_t need_kib, const char *tag,
                       uint64_t (*avail_bytes)(const char *path))
{
    // A null list gives total 0, which the external == total test below turns into kFits.
    int total = paths ? paths->count : 0;
    int external = 0;
    for (int i = 0; i < total; ++i) {
        const char *path = VLIBCListGet(paths, i);
        if (!path || !IsInternalVolume(path)) {
            ++external;
            continue;
        }
        if (VolumeRoomSuffices(avail_bytes(path), need_kib)) {
            if (total != external)
                VLOG_ERR("[%s] Find [%d] internal volume, external volume count= [%d]", tag,
                         total, external);
            return VolumeScan::kFits;
        }
    }
    /* With no internal volume there is nowhere else the archive could go. */
    if (external == total) return VolumeScan::kFits;
    VLOG_ERR("[%s] Find [%d] internal volume, external volume count= [%d]", tag, total,
             external);
    return VolumeScan::kNoRoom;
}

int CheckPackageSize(int64_t package_extract_size)
{
    int64_t need = PackageNeedKiB(package_extract_size);
    bool listed = false;
    // Advice goes to the message file only when the volumes were listed and none had room.
    if (PackageFits(need, "CheckPackageSize", &listed)) return 0;
    if (listed) {
        char advice[256];
        UPDTStoreExtraMessage(CapacityAdvice(need, advice, sizeof(advice)));
    }
    return UPDT_ERR_NO_SPACE;
}

bool CheckPackageSizeFullVolume(int64_t package_extract_size)
{
    bool listed = false;
    // Negated, so a failure to list volumes also yields true.
    return !PackageFits(PackageNeedKiB(package_extract_size), "CheckPackageSizeFullVolume",
                        &listed);
}
