/* VLIBCServiceCfgRootObjectGet: a service's configuration with all layers merged. */
#include "servicecfg_internal.h"

using vexa::servicecfg::UniqueJson;

extern "C" json_object *VLIBCServiceCfgRootObjectGet(const char *szService)
{
    if (!szService) {
        SERVICECFG_LOG_BAD_ARG("((void *)0) != szServ");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    UniqueJson merged(VLIBCServiceCfgRootObjectGetByType(szService, SERVICE_CFG_DEFAULT));
    if (!merged) return nullptr;
    // Later layers win; an overlay that cannot be had is left out.
    for (int type : {SERVICE_CFG_OVERRIDE, SERVICE_CFG_RUNTIME}) {
        UniqueJson overlay(VLIBCServiceCfgRootObjectGetByType(szService, type));
        if (overlay) VLIBCServiceCfgObjectMerge(overlay.get(), merged.get());
    }
    return merged.release();
}
