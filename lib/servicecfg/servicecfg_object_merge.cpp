/* VLIBCServiceCfgObjectMerge: the members of one layer laid over another. */
#include "servicecfg_internal.h"

extern "C" void VLIBCServiceCfgObjectMerge(json_object *pSrc, json_object *pDst)
{
    if (!json_object_is_type(pSrc, json_type_object) ||
        !json_object_is_type(pDst, json_type_object) || pSrc == pDst)
        return;
    json_object_object_foreach(pSrc, key, value)
    {
        json_object_object_add(pDst, key, json_object_get(value));
    }
}
