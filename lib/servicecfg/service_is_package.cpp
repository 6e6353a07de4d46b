/* VLIBCServiceIsPackage: does a service come from an installed package? */
#include <string.h>

#include "servicecfg_internal.h"

extern "C" int VLIBCServiceIsPackage(const char *szService)
{
    if (!szService) {
        SERVICECFG_LOG_BAD_ARG("((void *)0) != szService");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    char value[32] = "";
    return VLIBCServiceCfgStringValueGet(szService, "is_package", value, sizeof value) == 1 &&
           strcmp(value, "yes") == 0;
}
