/* VLIBCServiceCfgEnum: the valid default configuration files; broken ones moved aside. */
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include "path_join.h"
#include "raii.h"
#include "servicecfg_internal.h"
#include "vexa_fs.h"

namespace {

using vexa::servicecfg::kCfgSuffix;
using vexa::servicecfg::kDefaultDir;
using vexa::servicecfg::kErrorDir;

bool IsCfgName(const char *name)
{
    const size_t len = strlen(name), suffix = sizeof kCfgSuffix - 1;
    return len >= suffix && strcmp(name + len - suffix, kCfgSuffix) == 0;
}

// An invalid default file would fail every read of its service: it goes to the error
// folder so that the others are not held up by it.
void MoveAside(const char *name, const char *path)
{
    if (mkdir(kErrorDir, 0755) != 0) {
        VLOG_ERR("Failed to mkdir [%s] errno=%d/%m", kErrorDir, errno);
    }
    char target[PATH_MAX];
    if (!vexa::PathJoin(target, sizeof target, kErrorDir, name) || rename(path, target) != 0) {
        VLOG_ERR("Failed to move file [%s] to [%s] errno=%d/%m", path, target, errno);
    }
}

}  // namespace

extern "C" int VLIBCServiceCfgEnum(StrList **plist)
{
    if (!plist || !*plist) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    StrList *names = VLIBCListAlloc(1024);
    if (!names) return -1;
    vexa::ScopeGuard free_names([&names] { VLIBCListFree(names); });
    if (VLIBCFileEnumDir(kDefaultDir, nullptr, &names, FILE_ENUM_REG) < 0) return -1;

    for (int i = 0; i < names->count; ++i) {
        const char *name = VLIBCListGet(names, i);
        if (!IsCfgName(name)) continue;
        // Room for any file name in the folder, so that no path is ever cut into another.
        char path[PATH_MAX];
        if (!vexa::PathJoin(path, sizeof path, kDefaultDir, name)) continue;
        if (VLIBCServiceCfgValidate(path) == 0) {
            if (VLIBCListInsert(plist, path) < 0) return -1;
        } else {
            MoveAside(name, path);
        }
    }
    return 0;
}
