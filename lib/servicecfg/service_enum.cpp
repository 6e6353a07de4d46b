/* VLIBCServiceEnum: the names of all services with a valid default configuration. */
#include <limits.h>
#include <string.h>

#include "raii.h"
#include "servicecfg_internal.h"

extern "C" int VLIBCServiceEnum(StrList **plist)
{
    // *plist must already be an allocated list; the names are appended to it.
    if (!plist || !*plist) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    StrList *paths = VLIBCListAlloc(512);
    if (!paths) return -1;
    // The scratch list is freed on every return.
    vexa::ScopeGuard free_paths([&paths] { VLIBCListFree(paths); });
    if (VLIBCServiceCfgEnum(&paths) != 0) return -1;

    for (int i = 0; i < paths->count; ++i) {
        const char *path = VLIBCListGet(paths, i);
        const char *slash = strrchr(path, '/');
        char name[NAME_MAX + 1];
        strncpy(name, slash ? slash + 1 : path, sizeof name - 1);
        name[sizeof name - 1] = '\0';
        const size_t len = strlen(name);
        // Every path from VLIBCServiceCfgEnum ends in ".cfg", so "/dir/foo.cfg" gives "foo".
        name[len >= 4 ? len - 4 : 0] = '\0';  // drop ".cfg"
        // Names inserted before a failure stay in the list.
        if (VLIBCListInsert(plist, name) < 0) return -1;
    }
    return 0;
}
