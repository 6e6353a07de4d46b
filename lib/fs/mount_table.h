/* Reading the kernel's mount table, line by line, whatever the line length. */
#ifndef VEXA_MOUNT_TABLE_H
#define VEXA_MOUNT_TABLE_H

#include <stdint.h>
#include <stdio.h>

#include <string_view>

#include "vexa_fs.h"
#include "vexa_paths.h"

namespace vexa {

/* The kernel's table of mounted file systems. */
inline constexpr const char *kMountTablePath = VEXA_PATH_MOUNT_TABLE;

/* One line of the table, octal escapes (\040 ...) decoded. Each field is also zero-terminated,
 * so data() may be handed to C calls. Valid until the next MountTableReader::Next. */
struct MountEntry {
    std::string_view fsname;
    std::string_view dir;
    std::string_view type;
    std::string_view opts;
};

class MountTableReader {
public:
    explicit MountTableReader(FILE *table) : table_(table) {}
    ~MountTableReader();
    MountTableReader(const MountTableReader &) = delete;
    MountTableReader &operator=(const MountTableReader &) = delete;

    /* Next mount, skipping blank lines, comments and lines with fewer than two fields.
     * False at the end of the table (or on a read error). */
    bool Next(MountEntry *entry);

private:
    FILE *table_;
    char *line_ = nullptr;
    size_t cap_ = 0;
};

/* File-system code of a mount from its type name and statfs magic; -1 outside the table. */
int FsTypeCode(std::string_view type, uint64_t magic);

/* The table-reading halves of FSInfoGetAll and VLIBCFSPathEnum, which open kMountTablePath
 * and hand it here; arguments are checked by the callers. */
int FSInfoGetAllFrom(FILE *table, const StrList *paths, FS_INFO ***prgpFSInfo);
int FSPathEnumFrom(FILE *table, const FS_PATH_FILTER *filter, StrList **plist);

}  // namespace vexa

#endif
