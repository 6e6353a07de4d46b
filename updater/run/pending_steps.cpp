#include "pending_steps.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "update_codes.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vexa_paths.h"

namespace {

/* Systems up to this build keep a database that must be dumped before the update. */
constexpr long kLastBuildWithOldDatabase = 5873;

}  // namespace

int UPDTRefuseUnavailable(const char *what)
{
    VLOG_ERR("%s is not available in this build", what);
    fprintf(stderr, "updater: %s is not available in this build\n", what);
    return UPDT_ERR_NOT_AVAILABLE;
}

PhaseResult UPDTRunPostActions(UpdateRun *)
{
    char build[256];
    if (VLIBCFileGetKeyValue(VEXA_PATH_VERSION, "buildnumber", build, sizeof(build), 0) <= 0) {
        VLOG_ERR("Failed to get build number");
        unlink(VEXA_PATH_PGSQL_DUMP_SCRIPT);
        VLOG_ERR("Failed to dump pgsql database.");
        return kGoOn;
    }
    if (strtol(build, nullptr, 10) > kLastBuildWithOldDatabase) {
        unlink(VEXA_PATH_PGSQL_DUMP_SCRIPT);  // a stale copy from an earlier run
        return kGoOn;
    }
    UPDTRefuseUnavailable("the PostgreSQL dump of this old system");
    return UPDTFailRollBack(UPDT_STAGE_STAGING, UPDT_ERR_NOT_AVAILABLE);
}

void UPDTResetServiceReason(void)
{
    UPDTRefuseUnavailable("the reset of the package services' update reason");
}
