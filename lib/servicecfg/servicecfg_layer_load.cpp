/* One configuration layer of a service loaded; a broken overlay counts as empty. */
#include <unistd.h>

#include "servicecfg_internal.h"
#include "vlibc_file.h"

namespace vexa::servicecfg {

json_object *LayerLoad(const char *path, int type, const char *service)
{
    const bool is_default = type == SERVICE_CFG_DEFAULT;
    UniqueJson obj;
    // A path that is missing or not a regular file, such as a directory, counts as an empty
    // overlay.
    if (VLIBCFileIsRegular(path)) {
        // json_object_from_file gives null on a parse error, which for an overlay falls through to
        // an empty object.
        obj.reset(json_object_from_file(path));
    } else if (is_default) {
        VLOG_ERR("service config for service [%s] is not exist", service);
        return nullptr;
    }
    // A missing or unparsable overlay counts as empty.
    if (!obj) {
        obj.reset(json_object_new_object());
        if (!obj) {
            VLOG_ERR("Failed to create json object for service [%s]", service);
            return nullptr;
        }
    }
    if (is_default) {
        if (!json_object_is_type(obj.get(), json_type_object)) {
            VLOG_ERR("Incorrect object format on service [%s]", service);
            return nullptr;
        }
        // A default file must also pass VLIBCServiceCfgValidate on its path, after parsing as an
        // object.
        if (VLIBCServiceCfgValidate(path) != 0) {
            VLOG_ERR("Failed to validate service file [%s]", path);
            return nullptr;
        }
        return obj.release();
    }
    // An overlay that parses to an array, string or number is deleted, so that later loads of it
    // give an empty object; the unlink result is ignored.
    if (!json_object_is_type(obj.get(), json_type_object)) {
        VLOG_ERR("Incorrect object format on service [%s] type [%d] config, remove file [%s]",
                 service, type, path);
        unlink(path);
        return nullptr;
    }
    return obj.release();
}

}  // namespace vexa::servicecfg
