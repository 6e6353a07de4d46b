/* FSInfoGetAll: device, access, space and type of each listed mount point. */
#include <errno.h>
#include <mntent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>

#include <string_view>

#include "mount_table.h"
#include "raii.h"
#include "vexa_fs.h"
#include "vlibc_error.h"

namespace {

// Copies at most 255 bytes and always writes the terminator, so a longer mount point or device
// name is cut short instead of overrunning the 256-byte fields.
void CopyCut(char (&dst)[256], std::string_view src)
{
    size_t n = src.size() < sizeof dst - 1 ? src.size() : sizeof dst - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Frees count records and then the array. Empty slots are passed on to FSInfoFree as null.
void FreeRecords(FS_INFO **records, int count)
{
    for (int i = 0; i < count; ++i) FSInfoFree(records[i]);
    free(records);
}

}  // namespace

namespace vexa {

// Fills one slot per listed path, in list order. A slot stays null when no table line names that
// path, or when statfs or the type lookup failed. Returns -1 only when an allocation fails, and
// then *prgpFSInfo is null. Otherwise the caller frees each record and the array.
int FSInfoGetAllFrom(FILE *table, const StrList *paths, FS_INFO ***prgpFSInfo)
{
    *prgpFSInfo = nullptr;
    const int n = paths->count;
    /* One slot at least, so that an empty list still hands back an array. */
    auto **records = static_cast<FS_INFO **>(calloc(n > 0 ? n : 1, sizeof(FS_INFO *)));
    if (!records) {
        VLOG_ERR("Failed to calloc for FS_INFO pointer array");
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }

    int found = 0;
    int start = 0; /* the item that matched last: mount tables and path lists share an order */
    MountTableReader reader(table);
    MountEntry e;
    while (reader.Next(&e)) {
        if (e.type == "aufs") continue;
        int slot = -1;
        // The search starts at the last match and wraps. With three paths and a last match at 1, i
        // runs 1, 2, 0, so a table in list order finds each path on the first try.
        for (int k = 0; k < n; ++k) {
            int i = (start + k) % n;
            if (e.dir == std::string_view(paths->items[i])) {
                slot = i;
                break;
            }
        }
        if (slot < 0) continue;
        start = slot;

        FSInfoFree(records[slot]); /* an over-mount replaces what an earlier line gave */
        records[slot] = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
        FS_INFO *rec = records[slot];
        if (!rec) {
            VLOG_ERR("Failed to calloc for %s", paths->items[slot]);
            // A failed record allocation frees every record made so far and the array, so the
            // caller gets null and nothing to free.
            FreeRecords(records, n);
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        CopyCut(rec->szPath, e.dir);
        CopyCut(rec->szDevice, e.fsname);
        // Only the first option decides ro or rw; "corrupt" anywhere among the options also counts
        // as read-only.
        const bool ro = e.opts.starts_with("ro") || e.opts.find("corrupt") != std::string_view::npos;
        rec->rwStatus = ro ? FS_STATUS_RO : FS_STATUS_RW;

        struct statfs st;
        // A failed statfs drops this slot and the scan goes on with the next table line.
        if (statfs(paths->items[slot], &st) != 0) {
            VLOG_ERR("Failed to statfs %s", paths->items[slot]);
            FSInfoFree(rec);
            records[slot] = nullptr;
            continue;
        }
        rec->cbAvail = static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
        rec->cbTotal = static_cast<uint64_t>(st.f_bsize) * st.f_blocks;
        rec->cFreeInodes = st.f_ffree;
        rec->cTotalInodes = st.f_files;
        // A type name other than ext4 or fuse.glusterfs is decided by the statfs magic. An unknown
        // magic gives -1 and the slot is emptied.
        rec->fsType = FsTypeCode(e.type, static_cast<uint64_t>(st.f_type));
        if (rec->fsType < 0) {
            FSInfoFree(rec);
            records[slot] = nullptr;
            continue;
        }
        ++found;
    }
    *prgpFSInfo = records;
    return found;
}

}  // namespace vexa

int FSInfoGetAll(const StrList *paths, FS_INFO ***prgpFSInfo)
{
    if (!paths || !prgpFSInfo) {
        VLOG_ERR("null input found in FSInfoGetAll()");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *prgpFSInfo = nullptr;
    vexa::UniqueFile table(setmntent(vexa::kMountTablePath, "r"));
    if (!table) {
        VLOG_ERR("Failed to open /proc/mounts, errno=%m");
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    return vexa::FSInfoGetAllFrom(table.get(), paths, prgpFSInfo);
}
