/* VLIBCFSPathEnum: the mount points in use, filtered by prefix and read/write access. */
#include <mntent.h>
#include <string.h>

#include "mount_table.h"
#include "raii.h"
#include "vexa_fs.h"
#include "vlibc_error.h"
#include "vlibc_list.h"

namespace vexa {

// Appends each mount point that passes the filter to *plist, in table order. A null filter takes
// every mount except aufs. Returns 0 once the table has been read to its end.
int FSPathEnumFrom(FILE *table, const FS_PATH_FILTER *filter, StrList **plist)
{
    MountTableReader reader(table);
    MountEntry e;
    while (reader.Next(&e)) {
        if (e.type == "aufs") continue;
        if (filter) {
            if (filter->szPrefix && !e.dir.starts_with(filter->szPrefix)) continue;
            if (filter->access != 0) {
                // A nonzero access keeps a mount only when its first option matches a requested
                // bit. Options starting with neither "ro" nor "rw" drop the mount.
                const bool keep = (e.opts.starts_with("ro") && (filter->access & FS_ACCESS_RO)) ||
                                  (e.opts.starts_with("rw") && (filter->access & FS_ACCESS_RW));
                if (!keep) continue;
            }
        }
        /* A list that cannot take the mount point would be an incomplete answer. */
        if (VLIBCListInsert(plist, e.dir.data()) < 0) return -1;
    }
    return 0;
}

}  // namespace vexa

int VLIBCFSPathEnum(const FS_PATH_FILTER *filter, StrList **plist)
{
    // *plist must already be allocated; the call adds entries to it rather than making a new list.
    if (!plist || !*plist) {
        VLOG_DEBUG("bad parameter");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::UniqueFile table(setmntent(vexa::kMountTablePath, "r"));
    if (!table) {
        VLOG_DEBUG("Failed to open /proc/mounts, errno=%m");
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    return vexa::FSPathEnumFrom(table.get(), filter, plist);
}
