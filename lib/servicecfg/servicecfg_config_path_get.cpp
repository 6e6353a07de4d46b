/* VLIBCServiceCfgConfigPathGet: the file of a service's default, override or runtime layer. */
#include <stdio.h>
#include <string.h>

#include "servicecfg_internal.h"
#include "vexa_paths.h"

namespace {
constexpr const char *kLayerPath[] = {
    VEXA_PATH_SERVICE_DEFAULT_CFG,
    VEXA_PATH_SERVICE_OVERRIDE_CFG,
    VEXA_PATH_SERVICE_RUNTIME_CFG,
};
}  // namespace

extern "C" int VLIBCServiceCfgConfigPathGet(int type, const char *szService, char *szPath,
                                            int cbPath)
{
    if (!szService) {
        SERVICECFG_LOG_BAD_ARG("((void *)0) != szServ");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!szPath) {
        SERVICECFG_LOG_BAD_ARG("((void *)0) != szPath");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (cbPath <= 0) {
        SERVICECFG_LOG_BAD_ARG("0 < cbPath");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // A service name is one file name: a slash would lead the writers (which also replace
    // non-directories on the way) out of the layer's folder.
    if (strchr(szService, '/')) {
        SERVICECFG_LOG_BAD_ARG("((void *)0) == strchr(szServ, '/')");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (type < SERVICE_CFG_DEFAULT || type > SERVICE_CFG_RUNTIME) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    snprintf(szPath, static_cast<size_t>(cbPath), kLayerPath[type], szService);
    return 0;
}
