/* Where each list of a service's configuration lives: its member, container and layer. */
#include "servicecfg_internal.h"

namespace vexa::servicecfg {

namespace {
// "custom" is a top-level member here, unlike the schema's required_resource.custom.
constexpr InfoRow kInfoRows[] = {
    {SERVICE_INFO_VOLUME, "volume", "required_resource", SERVICE_CFG_OVERRIDE},
    {SERVICE_INFO_SHARE, "share", "required_resource", SERVICE_CFG_OVERRIDE},
    {SERVICE_INFO_CUSTOM, "custom", nullptr, SERVICE_CFG_RUNTIME},
    {SERVICE_INFO_UPSTART, "upstart", "init_job_map", SERVICE_CFG_OVERRIDE},
    {SERVICE_INFO_SYSV, "sysv", "init_job_map", SERVICE_CFG_OVERRIDE},
    {SERVICE_INFO_REQUIRED, "required_vexaservice", nullptr, SERVICE_CFG_OVERRIDE},
    {SERVICE_INFO_CONFLICT, "conflict_vexaservice", nullptr, SERVICE_CFG_OVERRIDE},
    {SERVICE_INFO_FIREWALL, "firewall_section_map", nullptr, SERVICE_CFG_OVERRIDE},
    {SERVICE_INFO_REQUEST, "request_service", nullptr, SERVICE_CFG_OVERRIDE},
};
}  // namespace

const InfoRow *InfoRowFind(int info)
{
    for (const InfoRow &row : kInfoRows)
        if (row.mask == info) return &row;
    return nullptr;
}

}  // namespace vexa::servicecfg
