/* VLIBCServiceCfgRootObjectSet: one layer of a service's configuration written back. */
#include <limits.h>

#include "servicecfg_internal.h"

extern "C" int VLIBCServiceCfgRootObjectSet(const char *szService, json_object *pObj, int type)
{
    char path[PATH_MAX - 1];
    if (VLIBCServiceCfgConfigPathGet(type, szService, path, sizeof path) != 0) return -1;
    return VLIBCServiceCfgFileWrite(path, pObj);
}
