/* UPDTResetServiceReason: clears the marker that a failed update on build 7135 leaves. */
#include "post_actions.h"
#include "raii.h"
#include "vlibc_error.h"
#include "vlibc_list.h"
#include "vlibc_servicecfg.h"

namespace {

/* The marker a failed update on build 7135 leaves on the package services. */
const char kUpgradeReason[] = "orvix-upgrade";
constexpr int kListSize = 1024;

/* Takes the marker out of one package service's "custom" list; custom is scratch space. */
void ResetOne(const char *service, StrList **custom)
{
    VLIBCListClear(*custom);
    if (VLIBCServiceCfgConfigInfoGet(service, SERVICE_INFO_CUSTOM, custom) != 0) {
        VLOG_ERR("Failed to get info of %s " VLIBC_ERR_FMT, service, VLIBC_ERR_ARGS);
        return;
    }
    const int at = VLIBCListFind(*custom, kUpgradeReason);
    if (at < 0) return;
    if (!VLIBCListRemove(*custom, at) ||
        VLIBCServiceCfgConfigInfoSet(service, SERVICE_INFO_CUSTOM, *custom) != 0)
        VLOG_ERR("Failed to reset %s " VLIBC_ERR_FMT, service, VLIBC_ERR_ARGS);
}

}  // namespace

void UPDTResetServiceReason(const char *szBuild)
{
    VLOG_ERR("Start reset reason for v.%s ", szBuild ? szBuild : "");
    StrList *services = VLIBCListAlloc(kListSize);
    StrList *custom = VLIBCListAlloc(kListSize);
    // Both lists go on every way out; the reads may move a list, so the guard frees the latest.
    vexa::ScopeGuard free_lists([&services, &custom] {
        VLIBCListFree(services);
        VLIBCListFree(custom);
    });
    if (!services || !custom) {
        VLOG_ERR("Failed to alloc list " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return;
    }
    if (VLIBCServiceEnum(&services) != 0) {
        VLOG_ERR("Failed to enum service " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return;
    }
    for (int i = 0; i < services->count; ++i) {
        const char *name = VLIBCListGet(services, i);
        // A failure on one service leaves the others to be reset all the same.
        if (name && VLIBCServiceIsPackage(name)) ResetOne(name, &custom);
    }
}
