/* VLIBCServiceCfgRootObjectGetByType: one layer of a service's configuration. */
#include <limits.h>

#include "servicecfg_internal.h"

extern "C" json_object *VLIBCServiceCfgRootObjectGetByType(const char *szService, int type)
{
    // A null service is logged, recorded as a bad parameter and gives null.
    if (!szService) {
        SERVICECFG_LOG_BAD_ARG("((void *)0) != szServ");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    char path[PATH_MAX - 1];
    // A path that cannot be built for this type and service is logged and gives null; otherwise
    // LayerLoad reads the layer at that path.
    if (VLIBCServiceCfgConfigPathGet(type, szService, path, sizeof path) != 0) {
        VLOG_ERR("Fail to get config for service [%s]", szService);
        return nullptr;
    }
    return vexa::servicecfg::LayerLoad(path, type, szService);
}
