/* VLIBCServiceCfgConfigInfoSet: one list of a service's configuration, in its own layer. */
#include "servicecfg_internal.h"

using vexa::servicecfg::UniqueJson;

// Loads the row's layer file, makes sure its container is an object, replaces the member, and
// writes the layer back.
extern "C" int VLIBCServiceCfgConfigInfoSet(const char *szService, int info, const StrList *list)
{
    const vexa::servicecfg::InfoRow *row = vexa::servicecfg::InfoRowFind(info);
    if (!szService || !row) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // Only the row's own layer is read and written; the default file is never touched.
    UniqueJson root(VLIBCServiceCfgRootObjectGetByType(szService, row->layer));
    if (!root) {
        VLOG_ERR("Failed to get json object for set service config info");
        return -1;
    }
    if (!json_object_is_type(root.get(), json_type_object)) {
        VLIBC_ERR_SET(ERR_JSON_FORMAT);
        return -1;
    }
    json_object *container = root.get();
    if (row->container) {
        // A missing container, or one that is not an object, is replaced by an empty object; the
        // rest of the layer is kept.
        if (!json_object_object_get_ex(root.get(), row->container, &container) ||
            !json_object_is_type(container, json_type_object)) {
            json_object_object_del(root.get(), row->container);
            container = json_object_new_object();
            if (!container || json_object_object_add(root.get(), row->container, container) != 0) {
                json_object_put(container);
                VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
        }
    }
    // Deleted first, so a null or empty list removes the member instead of writing an empty array.
    json_object_object_del(container, row->member);
    if (list && list->count > 0) {
        UniqueJson array(json_object_new_array());
        if (!array) {
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        for (int i = 0; i < list->count; ++i) {
            json_object *item = json_object_new_string(VLIBCListGet(list, i));
            // A failed string or insert drops the whole new array; nothing has been written to
            // disk yet.
            if (!item || json_object_array_add(array.get(), item) != 0) {
                json_object_put(item);
                VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
        }
        if (json_object_object_add(container, row->member, array.get()) != 0) {
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        array.release();  // now owned by the container
    }
    // The file is written only here, after every change succeeded; any earlier error leaves the
    // layer file as it was.
    return VLIBCServiceCfgRootObjectSet(szService, root.get(), row->layer) == 0 ? 0 : -1;
}
