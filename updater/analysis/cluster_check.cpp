/* Cluster compatibility check: decides whether the new release still works with the cluster and
 * lets the cluster tools prepare an incompatible upgrade or shut the guests down. */
#include "cluster_check.h"

#include <stdio.h>

#include "key_value_lookup.h"
#include "open_regular.h"
#include "path_exists.h"
#include "raii.h"
#include "update_codes.h"
#include "version_info.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

namespace {



/* The prepare tool moved into the virtualization package with this build. */
constexpr long kPrepareToolPackageBuild = 7145;
constexpr long kDefaultCompatBuild = 7333;
constexpr long kDefaultCompatSmallfix = 0;

/* Check results and the error codes they end the update with; others give 57. */
const struct {
    int result;
    int error;
} kResultErrors[] = {
    {0, 0},
    {1, 0},
    {2, UPDT_ERR_CCC_PREPARE_2},
    {3, UPDT_ERR_CCC_PREPARE_3},
};

/* Installed build and small-fix number; false when the build cannot be read. */
bool ReadLocalVersion(long *build, long *smallfix, bool log)
{
    char build_buf[64] = "";
    char smallfix_buf[16] = "";
    bool have_build =
        VLIBCFileGetKeyValue(VEXA_PATH_VERSION, "buildnumber", build_buf, sizeof(build_buf), 0) > 0;
    if (!have_build && log) VLOG_ERR("Get buildnumber fail" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    if (VLIBCFileGetKeyValue(VEXA_PATH_VERSION, "smallfixnumber", smallfix_buf, sizeof(smallfix_buf),
                             0) <= 0) {
        if (log) VLOG_ERR("Get smallfixnumber fail" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        smallfix_buf[0] = '\0';
    }
    *build = have_build ? static_cast<long>(VersionParseNumber(build_buf)) : 0;
    *smallfix = static_cast<long>(VersionParseNumber(smallfix_buf));
    return have_build;
}

/* One key of the record; false when no line gives it a value that fits. */
bool ReadRecordKey(FILE *record, const char *key, char *buf, int size)
{
    rewind(record);
    return vexa::LookUpKeyValue(record, key, buf, size, 0).result > 0;
}

/* The cluster's compatible version: the record file's when it has both keys, else defaults. */
void ReadCompatRecord(long *build, long *smallfix)
{
    *build = kDefaultCompatBuild;
    *smallfix = kDefaultCompatSmallfix;
    // The record lies in /tmp: a link planted there is not followed, a FIFO does not stall
    // the update, and the file whose type was checked is the one read.
    vexa::UniqueFile record = vexa::OpenRegularNoFollow(VEXA_PATH_CCC_RECORD);
    if (!record) return;
    char vernum[64] = "";
    char critnum[16] = "";
    if (!ReadRecordKey(record.get(), "vernum_compatible", vernum, sizeof(vernum)) ||
        !ReadRecordKey(record.get(), "critnum_compatible", critnum, sizeof(critnum)))
        return;
    *build = static_cast<long>(VersionParseNumber(vernum));
    *smallfix = static_cast<long>(VersionParseNumber(critnum));
    VLOG_ERR("use compatibility.record.overwrite.qc %ld:%ld", *build, *smallfix);
}

void ShutdownGuests()
{
    VLOG_ERR("Start to shutdown guests before upgrading");
    if (!VLIBCFileIsRegular(VEXA_PATH_CCC_GUEST)) {
        VLOG_ERR("Failed to exec %s, file not exist", VEXA_PATH_CCC_GUEST);
        return;
    }
    if (VLIBCExecl4(VEXA_PATH_CCC_GUEST, "-S", nullptr, nullptr, nullptr) < 0)
        VLOG_ERR("Failed to shutdown guests before upgrading");
}

/* Lets the cluster tools prepare an incompatible upgrade; 0 to go on, else the result. */
int PrepareIncompatible(const char *tool)
{
    VLOG_ERR("New version Orvix is INCOMPATIBLE");
    if (!VLIBCFileIsRegular(tool)) {
        VLOG_ERR("Failed to exec %s, file not exist", tool);
        return -1;
    }
    int rc = VLIBCExecl4(tool, nullptr, nullptr, nullptr, nullptr);
    if (rc < 0) {
        VLOG_ERR("CCC upgrade prepare failed");
        return 4;
    }
    VLOG_ERR("CCC upgrade prepare result[%d]", rc);
    return rc;
}

}  // namespace

const char *CCCPrepareTool(long build)
{
    return build < kPrepareToolPackageBuild ? VEXA_PATH_CCC_PREPARE_OLD : VEXA_PATH_CCC_PREPARE;
}

CCCCompat CCCCompareBuilds(long local_build, long local_smallfix, long compat_build,
                           long compat_smallfix)
{
    if (local_build != compat_build)
        return local_build < compat_build ? CCCCompat::kIncompatible : CCCCompat::kCompatible;
    return local_smallfix < compat_smallfix ? CCCCompat::kIncompatible : CCCCompat::kCompatible;
}

CCCCompat CCCCompareVersion(void)
{
    long build = 0, smallfix = 0;
    if (!ReadLocalVersion(&build, &smallfix, false)) return CCCCompat::kError;
    long compat_build = 0, compat_smallfix = 0;
    ReadCompatRecord(&compat_build, &compat_smallfix);
    return CCCCompareBuilds(build, smallfix, compat_build, compat_smallfix);
}

int CCCIsEnabled(void)
{
    return VLIBCFileCheckKeyValue(VEXA_PATH_CCC_INFO, "runccc", "yes", 0) == 1 ? 1 : 0;
}

int CCCResultToError(int result)
{
    for (const auto &row : kResultErrors)
        if (row.result == result) return row.error;
    return UPDT_ERR_CCC_FAILED;
}

int CCCHookAction(void)
{
    if (!CCCIsEnabled()) return 0;
    return CCCResultToError(CCCHostUpgradePrepare());
}

int CCCHostUpgradePrepare(void)
{
    long build = 0, smallfix = 0;
    bool have_build = ReadLocalVersion(&build, &smallfix, true);
    const char *tool = have_build ? CCCPrepareTool(build) : nullptr;

    VLOG_ERR("CCC host upgrade preparing...");
    if (UPDTPathExists(VEXA_PATH_CCC_INCOMPATIBLE)) {
        VLOG_ERR("Cluster is already under incompatible upgrading...");
        return 1;
    }
    if (!tool) {
        VLOG_ERR("Failed to get vexacccupdateprepare location");
        return -1;
    }

    CCCCompat compat = CCCCompareVersion();
    if (UPDTPathExists(VEXA_PATH_CCC_FORCE)) compat = CCCCompat::kIncompatible;
    switch (compat) {
    case CCCCompat::kCompatible:
        VLOG_ERR("New version Orvix is compatible with current cluster");
        ShutdownGuests();
        break;
    case CCCCompat::kError:
        VLOG_ERR("Failed to check compatible version");
        return -1;
    case CCCCompat::kIncompatible: {
        int rc = PrepareIncompatible(tool);
        if (rc != 0) return rc;
        break;
    }
    }
    if (VLIBCFileIsRegular(VEXA_PATH_CCC_TOOL))
        VLIBCExecl4(VEXA_PATH_CCC_TOOL, "--bootup-init-flag-remove", nullptr, nullptr, nullptr);
    return 0;
}
