/* How an update run ends: success, failure, or failure with roll back. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "boot_paths.h"
#include "flash_update.h"
#include "post_actions.h"
#include "staging.h"
#include "status_files.h"
#include "run_state.h"
#include "update_codes.h"
#include "update_run.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

namespace {

/* The one build that leaves an update marker on its package services after a failure. */
const char kBuildWithServiceReason[] = "7135";

/* A run that put its images on the partition closes its backup as it ends: the partition holds
 * its set now. A run that never wrote the partition leaves an earlier run's backup as it was. */
void RetireWrittenRunsBackup(const UpdateRun &run)
{
    if (!run.boot_written) return;
    UPDTRetireBackupFolder();
    UPDTRemoveRetiredBackup();
}

/* Goes back to where the run began and lets the directory go; false when that fails. */
bool ReturnToSavedDir(UpdateRun *run)
{
    if (!run->saved_dir) return false;
    bool back = fchdir(run->saved_dir.get()) == 0;
    run->saved_dir.reset();
    return back;
}

void CleanUpServiceReason()
{
    char build[16];
    if (VLIBCFileGetKeyValue(VEXA_PATH_VERSION, "buildnumber", build, sizeof(build), 0) <= 0) {
        VLOG_ERR("Failed to get build number " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return;
    }
    if (strcmp(build, kBuildWithServiceReason) == 0)
        UPDTResetServiceReason(build);
    else
        VLOG_ERR("No need to reset reason for v.%s ", build);
}

/* The failure ending from its second step on. */
int FinishFailure(char letter, int code)
{
    CleanUpServiceReason();
    char text[64];
    snprintf(text, sizeof(text), UPDT_LOG_FAILURE "%d)", code);
    VLOG_ERR("%s", text);
    UPDTWriteUpdateLog(text);
    UPDTSetProgress(letter, -code);
    return code;
}

int EndFailure(UpdateRun *run, char letter, int code)
{
    // Without a saved directory (it could not be taken) there is nowhere to return to.
    if (run->saved_dir && !ReturnToSavedDir(run)) code = UPDT_ERR_RETURN_DIR;
    return FinishFailure(letter, code);
}

int EndWithRollBack(UpdateRun *run, char letter, int code)
{
    if (!run->flash_skipped && !g_run_options.group_update) {
        const RollBackResult rolled_back = UPDTRollBackBootImages(&run->boot_images);
        // The roll back restores the images; the ending takes the staged payload away.
        if (rolled_back != RollBackResult::kNotOpened) UPDTRemoveStaged();
        switch (rolled_back) {
        case RollBackResult::kNotOpened:  // nothing was restored: the backup folder stays
            return EndFailure(run, letter, code);
        case RollBackResult::kNotRestored: {
            // The old images that did not come back exist only there now.
            char path[kBootPathMax];
            if (!UPDTBackupFolderPath(path, sizeof(path))) path[0] = '\0';
            VLOG_ERR("%s is kept: it holds images the boot partition could not take back", path);
            return EndFailure(run, letter, code);
        }
        case RollBackResult::kRestored:
            // Every old image is back and flushed: the partition's list verifies them again.
            UPDTRetireBackupFolder();
            UPDTRemoveRetiredBackup();
            break;
        }
    } else {
        RetireWrittenRunsBackup(*run);
    }
    if (!ReturnToSavedDir(run)) code = UPDT_ERR_RETURN_DIR;
    return FinishFailure(letter, code);
}

int EndSuccess(UpdateRun *run)
{
    const char letter = g_run_options.final_letter_s ? UPDT_STAGE_DONE_S : UPDT_STAGE_DONE;
    // Out of use before the success is recorded: a durable success never stands beside a
    // backup that the next run would keep as an unfinished run's.
    if (run->boot_written) UPDTRetireBackupFolder();
    UPDTSetProgress(letter, 0);
    VLOG_ERR(UPDT_LOG_SUCCESS);
    UPDTWriteUpdateLog(UPDT_LOG_SUCCESS);
    if (run->boot_written) UPDTRemoveRetiredBackup();
    // A set kept for a person is no longer the last complete one.
    if (run->boot_verified) UPDTRemoveKeptBackup();
    if (!ReturnToSavedDir(run)) return FinishFailure(letter, UPDT_ERR_RETURN_DIR);
    // The verdict is written again once the run is really over.
    UPDTSetProgress(letter, 0);
    return UPDT_OK;
}

}  // namespace

int UPDTEndRun(UpdateRun *run, PhaseResult result)
{
    // A decompression that still runs belongs to a run that ends before its archive took its
    // name: it stops, and its file goes, before any roll back.
    run->decompression.Stop();
    if (result.code == 0) return EndSuccess(run);
    if (result.roll_back) return EndWithRollBack(run, result.letter, result.code);
    return EndFailure(run, result.letter, result.code);
}
