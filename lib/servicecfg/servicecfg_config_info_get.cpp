/* VLIBCServiceCfgConfigInfoGet: one list of a service's merged configuration. */
#include "servicecfg_internal.h"

extern "C" int VLIBCServiceCfgConfigInfoGet(const char *szService, int info, StrList **plist)
{
    // An unknown info mask is rejected like a null argument.
    const vexa::servicecfg::InfoRow *row = vexa::servicecfg::InfoRowFind(info);
    if (!szService || !plist || !*plist || !row) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::servicecfg::UniqueJson root(VLIBCServiceCfgRootObjectGet(szService));
    if (!root) return -1;
    if (!json_object_is_type(root.get(), json_type_object)) {
        VLIBC_ERR_SET(ERR_JSON_FORMAT);
        return -1;
    }
    json_object *container = root.get();
    // A row without a container reads its member from the top level; a missing container leaves
    // *plist unchanged.
    if (row->container && !json_object_object_get_ex(root.get(), row->container, &container))
        return 0;  // no container: an empty list
    if (!json_object_is_type(container, json_type_object)) {
        VLIBC_ERR_SET(ERR_JSON_FORMAT);
        return -1;
    }
    // The member's strings are added to the list *plist points to.
    if (VLIBCServiceCfgListGetFromArray(container, row->member, plist) < 0) return -1;
    return 0;
}
