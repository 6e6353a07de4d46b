/* VLIBCFileEnumDir: the folders and files of a folder, filtered by kind and name. */
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include "path_join.h"
#include "raii.h"
#include "vexa_fs.h"
#include "vlibc_error.h"
#include "vlibc_list.h"

int VLIBCFileEnumDir(const char *szDir, const char *szPattern, StrList **plist, int flags)
{
    if (!plist || !*plist || flags < 0 || !szDir) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::UniqueDir dir(opendir(szDir));
    if (!dir) {
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    if (!(flags & (FILE_ENUM_DIR | FILE_ENUM_REG))) flags |= FILE_ENUM_DIR | FILE_ENUM_REG;

    char path[4096];
    while (const struct dirent *ent = readdir(dir.get())) {
        if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) continue;
        /* A name whose path does not fit cannot be looked at: skipped like a failed stat. */
        if (!vexa::PathJoin(path, sizeof path, szDir, ent->d_name)) continue;
        struct stat st;
        if (stat(path, &st) != 0) continue;
        const bool wanted = (S_ISDIR(st.st_mode) && (flags & FILE_ENUM_DIR)) ||
                            (S_ISREG(st.st_mode) && (flags & FILE_ENUM_REG));
        if (!wanted) continue;
        if (szPattern && VLIBCFileLineMatch(ent->d_name, szPattern, flags) != 1) continue;
        /* Stopping short would hand back a listing that silently misses names. */
        if (VLIBCListInsert(plist, ent->d_name) < 0) return -1;
    }
    return (*plist)->count;
}
