/* Private pieces of the service configuration store. */
#ifndef VEXA_SERVICECFG_INTERNAL_H
#define VEXA_SERVICECFG_INTERNAL_H

#include <json-c/json.h>

#include <memory>

#include "vlibc_error.h"
#include "vlibc_servicecfg.h"
#include "vexa_paths.h"

/* The library's message for a rejected argument, naming the condition that failed. */
#define SERVICECFG_LOG_BAD_ARG(cond) VLOG_ERR("Invaild Argument (%s)=[%d]\n", cond, 0)

namespace vexa::servicecfg {

constexpr const char kDefaultDir[] = VEXA_PATH_SERVICE_DEFAULT_DIR;
constexpr const char kErrorDir[] = VEXA_PATH_SERVICE_ERROR_DIR;
constexpr const char kCfgSuffix[] = ".cfg";

struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
/* Owns one reference to a JSON value. */
using UniqueJson = std::unique_ptr<json_object, JsonPut>;

/* One information list: the string array `member` inside `container` (null: top level),
 * written to `layer`. */
struct InfoRow {
    int mask;
    const char *member;
    const char *container;
    int layer;
};

/* The row of an information mask, or null when info is none of them. */
const InfoRow *InfoRowFind(int info);

/* Reads one layer file of `service` at `path`: null when a default file is missing, not an
 * object or invalid; for the other layers an empty object when the file is missing or
 * unparsable, and null (after deleting the file) when it holds something else than an
 * object. */
json_object *LayerLoad(const char *path, int type, const char *service);

}  // namespace vexa::servicecfg

#endif
