/* UPDTStageRootPayload: the recovery copy, the root archive with its checksum list, then the
 * companion archives. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "execute.h"
#include "path_join.h"
#include "payload_steps.h"
#include "run_state.h"
#include "staging.h"
#include "status_files.h"
#include "sync_path.h"
#include "update_codes.h"
#include "vexa_checksum.h"
#include "vlibc_capability.h"
#include "vlibc_error.h"

namespace {

/* A list left by an earlier run must not vouch for the archive that is about to be written:
 * a run that ends half-way would leave a partial archive under a list that matches it. */
bool RemoveOldStagedList()
{
    char list[kPathMax];
    if (!vexa::PathJoin(list, sizeof(list), g_run_options.volume, VEXA_CKSUM_LIST_NAME)) return false;
    if (unlink(list) != 0 && errno != ENOENT) {
        VLOG_ERR("unlink %s fail [%m]", list);
        return false;
    }
    return true;
}

/* One archive name is staged: one that a killed run left under the other name would stay
 * beside it, and the next boot might unpack that older root instead. */
bool RemoveStagedArchives()
{
    for (const char *name : {kStagedTar, kStagedTarGz}) {
        char path[kPathMax];
        if (!vexa::PathJoin(path, sizeof(path), g_run_options.volume, name) || !UPDTRemoveEntry(path)) {
            VLOG_ERR("unlink %s fail [%m]", path);
            return false;
        }
    }
    return true;
}

/* The decompression the staging waits for: the one started ahead, or one started now. */
bool DecompressRootArchive(const PatchVersionInfo &info, RootDecompression *decompression, char *staged,
                           size_t staged_size)
{
    VLOG_ERR("Decompress hda1.tgz to VexaUpgrade.tar");
    return decompression->Start(true) && decompression->Finish(info.extract_size, staged, staged_size);
}

bool StageRootArchive(const PatchVersionInfo &info, RootDecompression *decompression)
{
    if (!RemoveOldStagedList() || !RemoveStagedArchives()) return false;
    char staged[kPathMax];
    // A decompression started ahead was chosen by the same rule, on a volume that had room for
    // it beside what it held then.
    const bool decompress = decompression->Started() || UPDTPayloadShouldDecompress(info, g_run_options.decompress);
    const bool ok = decompress ? DecompressRootArchive(info, decompression, staged, sizeof(staged))
                               : UPDTMoveRootArchive(staged, sizeof(staged));
    if (!ok) return false;
    if (!UPDTWriteStagedChecksum(staged)) {
        VLOG_ERR("Failed to write checksum of %s under %s", staged, g_run_options.volume);
        return false;
    }
    return true;
}

bool HasRootArchive()
{
    char path[kPathMax];
    struct stat st;
    return vexa::PathJoin(path, sizeof(path), g_run_options.patch_dir, kRootArchive) &&
           stat(path, &st) == 0;
}

}  // namespace

void UPDTDecompressAhead(const PatchVersionInfo &info, RootDecompression *decompression)
{
    // The staging removes an earlier run's archive only at its own step: the new one grows
    // beside it, so the volume must have the room now. Otherwise the staging decides and
    // decompresses at its step, as it would have. A start that fails here is tried again
    // there, where its failure is told.
    if (HasRootArchive() && UPDTPayloadFitsNow(info)) decompression->Start(false);
}

PhaseResult UPDTStageRootPayload(const PatchVersionInfo &info, RootDecompression *decompression)
{
    if (!VLIBCIsUSBStation() && !UPDTBackupRecoveryImages() && VLIBCConfSupportDualHead()) {
        VLOG_ERR("Failed to backup image");
        return UPDTFailRollBack(UPDT_STAGE_STAGING, UPDT_ERR_RECOVERY_COPY);
    }
    if (!HasRootArchive()) {
        decompression->Stop();  // started ahead of an archive that has gone since
        UPDTListMovedArchive();
    } else if (!StageRootArchive(info, decompression)) {
        UPDTRemoveStaged();
        VLOG_ERR("Fail to move/extract hda1 and packages!!");
        return UPDTFailRollBack(UPDT_STAGE_STAGING, UPDT_ERR_STAGING);
    }
    UPDTSetProgress(UPDT_STAGE_STAGING, 70);
    UPDTMoveCompanions();
    // The success record that follows vouches for every staged file: they reach the disk first.
    if (!vexa::SyncFileSystem(g_run_options.volume)) {
        VLOG_ERR("failed to flush %s [%m]", g_run_options.volume);
        UPDTRemoveStaged();
        return UPDTFailRollBack(UPDT_STAGE_STAGING, UPDT_ERR_STAGING);
    }
    return kGoOn;
}
