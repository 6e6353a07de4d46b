/* The update mode, step by step: enter the patch, decide, flash, stage, report. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cluster_check.h"
#include "eligibility.h"
#include "flash_update.h"
#include "path_join.h"
#include "post_actions.h"
#include "run_lock.h"
#include "status_files.h"
#include "run_state.h"
#include "staging.h"
#include "update_codes.h"
#include "update_run.h"
#include "version_info.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

namespace {

/* Mode bits of a patch VERSION the small update accepts: a regular file the owner reads. */
constexpr mode_t kVersionModeMask = 0xf100;
constexpr mode_t kVersionModeWanted = 0x8100;

/* A small update only checks that the patch is meant for this model. */
bool SmallUpdateModelMatches(const RunOptions &opts)
{
    SystemVersionInfo sys{};
    int err = 0;
    if (GetSystemVersionInfo("/", &sys, &err) != 0) return false;

    char path[4096];
    vexa::PathJoin(path, sizeof(path), opts.patch_dir, "VERSION");
    struct stat st;
    if (stat(path, &st) != 0 || st.st_size == 0 ||
        (st.st_mode & kVersionModeMask) != kVersionModeWanted) {
        VLOG_ERR("the file [%s] is not exist", path);
        return false;
    }
    char unique[129];
    if (VLIBCFileGetKeyValue(path, "unique", unique, sizeof(unique), 0) <= 0) {
        VLOG_ERR("Fail to Read Patch Unique");
        return false;
    }
    if (strncmp(sys.unique, unique, 128) != 0) {
        VLOG_ERR("Org Unique = [%s], New Unique=[%s]", sys.unique, unique);
        return false;
    }
    return true;
}

PhaseResult Analyze(UpdateRun &run, const RunOptions &opts)
{
    if (opts.small_update) {
        if (SmallUpdateModelMatches(opts)) return kGoOn;
        VLOG_ERR("fail to analyze smallupdate Unique");
        return UPDTFail(UPDT_STAGE_ANALYSIS, UPDT_ERR_MODEL);
    }
    if (opts.group_update) return kGoOn;
    int r = AnalyzePatch(opts.network_install, &run.patch_info);
    if (r != 0) {
        VLOG_ERR("fail to analyze, error = %d, %s", r, strerror(errno));
        return UPDTFail(UPDT_STAGE_ANALYSIS, r);
    }
    return kGoOn;
}

PhaseResult CheckCluster()
{
    if (!CCCIsEnabled()) return kGoOn;
    int code = CCCResultToError(CCCHostUpgradePrepare());
    if (code != 0) {
        VLOG_ERR("fail to analyze ccc, error = %d", code);
        return UPDTFail(UPDT_STAGE_ANALYSIS, code);
    }
    return kGoOn;
}

/* A group or a small update stages no payload. */
bool Stages(const RunOptions &opts) { return !opts.small_update && !opts.group_update; }

PhaseResult Flash(UpdateRun &run, const RunOptions &opts)
{
    char marker[256];
    if (!vexa::PathJoin(marker, sizeof(marker), opts.patch_dir, "noflashupdate")) {
        // A marker that cannot be looked for might be there: the flash phase must not run.
        VLOG_ERR("the path [%s/%s] is too long", opts.patch_dir, "noflashupdate");
        return UPDTFail(UPDT_STAGE_ANALYSIS, UPDT_ERR_PATCH_DIR);
    }
    struct stat st;
    if (stat(marker, &st) == 0) {
        VLOG_ERR("==== Skip flash update ====");
        run.flash_skipped = true;
        return kGoOn;
    }
    // The staging's decompression may use the partition's rest before the verification.
    const PhaseResult r = FlashUpdate(&run.boot_images, [&run, &opts] {
        if (Stages(opts)) UPDTDecompressAhead(run.patch_info, &run.decompression);
    });
    run.boot_written = r.code == 0;
    // A small update installs without verifying.
    run.boot_verified = run.boot_written && !opts.small_update;
    return r;
}

PhaseResult RunPhases(UpdateRun &run, RunOptions &opts)
{
    run.saved_dir.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!run.saved_dir) {
        VLOG_ERR("fail to open current directory. errno=%d, %s", errno, strerror(errno));
        return UPDTFail(UPDT_STAGE_ANALYSIS, UPDT_ERR_SAVE_DIR);
    }
    PhaseResult r = UPDTEnterPatchDir(&opts);
    if (r.code) return r;
    if ((r = Analyze(run, opts)).code) return r;
    if ((r = CheckCluster()).code) return r;
    if ((r = Flash(run, opts)).code) return r;

    UPDTSetProgress(UPDT_STAGE_STAGING, 0);
    if (Stages(opts) && (r = UPDTStageRootPayload(run.patch_info, &run.decompression)).code) return r;
    UPDTSetProgress(UPDT_STAGE_STAGING, 100);
    VLOG_ERR("==== Finish updater post-action ====");
    UPDTDumpPgsql();  // never changes the verdict
    return kGoOn;
}

}  // namespace

int UPDTRunUpdate(void)
{
    const UpdateRunLock one_at_a_time;  // held through the ending and its roll back
    // What a killed run or a power cut left of a decompression is nothing any step reads.
    UPDTRemovePartialArchive();
    UpdateRun run;
    PhaseResult result = RunPhases(run, g_run_options);
    return UPDTEndRun(&run, result);
}
