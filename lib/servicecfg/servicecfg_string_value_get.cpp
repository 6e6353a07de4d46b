/* VLIBCServiceCfgStringValueGet: one text member of a service's merged configuration. */
#include <stdio.h>

#include "servicecfg_internal.h"

// Copies the string member szKey of the merged configuration into szBuf, cut by snprintf to cbBuf
// - 1 bytes; returns 1 when copied, 0 when the key is absent (szBuf untouched), and -1 on a bad
// argument, an unreadable configuration or a member that is not a string.
extern "C" int VLIBCServiceCfgStringValueGet(const char *szService, const char *szKey,
                                             char *szBuf, int cbBuf)
{
    if (!szService || !szKey || !szBuf || cbBuf <= 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::servicecfg::UniqueJson root(VLIBCServiceCfgRootObjectGet(szService));
    if (!root) return -1;
    json_object *value = nullptr;
    if (!json_object_object_get_ex(root.get(), szKey, &value)) return 0;
    if (!json_object_is_type(value, json_type_string)) {
        VLIBC_ERR_SET(ERR_JSON_FORMAT);
        return -1;
    }
    snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", json_object_get_string(value));
    return 1;
}
