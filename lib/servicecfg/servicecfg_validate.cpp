/* VLIBCServiceCfgValidate: a default configuration file checked against its schema. */
#include <errno.h>
#include <unistd.h>

#include "servicecfg_internal.h"

namespace {

// The default-file schema, checked row by row; the first violation ends the check.
struct SchemaRow {
    const char *member;
    const char *container;  // null: top level
    json_type type;
    // When false, a missing member or a missing container passes; a member that is present still
    // has its type and, for an array, its non-emptiness checked.
    bool required;
};

// Rows are checked in this order, so init_job_map must exist as an object before upstart, which is
// required too and must be a non-empty array, is looked up inside it.
constexpr SchemaRow kSchema[] = {
    {"service_name", nullptr, json_type_string, false},
    {"ip_sensitive", nullptr, json_type_string, false},
    {"mtu_sensitive", nullptr, json_type_string, false},
    {"link_sensitive", nullptr, json_type_string, false},
    {"hostname_sensitive", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_vexaservice", nullptr, json_type_array, false},
    {"conflict_vexaservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};

// True when the row holds; otherwise the violation has been logged.
bool RowHolds(json_object *root, const SchemaRow &row, const char *path)
{
    // Without a container the member lies at top level, and the file's path names that level in
    // messages.
    json_object *container = root;
    const char *container_name = path;
    if (row.container) {
        container_name = row.container;
        // A missing container is tolerated only when this row's member is optional: a file without
        // required_resource passes the volume row, but one without init_job_map fails the upstart
        // row.
        if (!json_object_object_get_ex(root, row.container, &container)) {
            if (!row.required) return true;
            VLOG_ERR("required object [%s] is not exist", row.container);
            return false;
        }
    }
    // This check also covers top level, so a file whose root is an array or a string fails on the
    // first row.
    if (!json_object_is_type(container, json_type_object)) {
        VLOG_ERR("[%s] is not a json type object", container_name);
        return false;
    }
    json_object *member = nullptr;
    if (!json_object_object_get_ex(container, row.member, &member)) {
        if (!row.required) return true;
        VLOG_ERR("required key [%s] not exist", row.member);
        return false;
    }
    if (!json_object_is_type(member, row.type)) {
        VLOG_ERR("[%s] json type is not correct", row.member);
        return false;
    }
    // Every array in the schema must have at least one element when present, so "sysv": [] fails
    // although sysv is optional.
    if (row.type == json_type_array && json_object_array_length(member) == 0) {
        VLOG_ERR("[%s] json array is empty", row.member);
        return false;
    }
    return true;
}

}  // namespace

// Returns 0 when the file is readable, parses as JSON and satisfies every row of kSchema;
// otherwise -1, recorded as a bad parameter, a missing file, an access error, or a JSON format
// error for both a parse failure and a schema violation.
extern "C" int VLIBCServiceCfgValidate(const char *szPath)
{
    if (!szPath) {
        VLOG_ERR("Bad Parameters.");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // This check tells a missing file (ENOENT) from any other refusal; without it,
    // json_object_from_file would fail on both and they would be reported as a format error.
    if (access(szPath, R_OK) != 0) {
        VLIBC_ERR_SET(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_ACCESS);
        return -1;
    }
    vexa::servicecfg::UniqueJson root(json_object_from_file(szPath));
    if (!root) {
        VLOG_ERR("[%s] is not a json format file.", szPath);
        VLIBC_ERR_SET(ERR_JSON_FORMAT);
        return -1;
    }
    // The first failing row ends the check, so only that violation is logged.
    for (const SchemaRow &row : kSchema) {
        if (!RowHolds(root.get(), row, szPath)) {
            VLOG_ERR("[%s] CheckFromat failed", szPath);
            VLIBC_ERR_SET(ERR_JSON_FORMAT);
            return -1;
        }
    }
    return 0;
}
