/* VEXABootRestorePatch: the backed-up images back onto the held boot partition. The backup's
 * record says which images its set holds; it may hold more than this run's patch replaces (a
 * run that did not end wrote them), and each of those comes back as well. */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "boot_backup_record.h"
#include "boot_images.h"
#include "boot_paths.h"
#include "execute.h"
#include "shell_quote.h"
#include "sync_path.h"
#include "vexa_paths.h"
#include "vlibc_error.h"

namespace {

/* 0 when the image is as it was before the install: its backup copied back, or, where the
 * partition had none (as the record says; without a record, no copy), the new image removed. */
int RestoreImage(const PatchInfo &image, const BackupImage *kept)
{
    char backup[kBootPathMax], target[kBootPathMax];
    if (!UPDTBackupImagePath(backup, sizeof(backup), image.name) ||
        !UPDTBootMountPath(target, sizeof(target), image.file))
        return -1;

    struct stat st;
    if (kept ? kept->present : stat(backup, &st) == 0) {
        const std::string cmd = std::string(VEXA_PATH_CP) + " -f " + vexa::ShellQuote(backup) + " " +
                                vexa::ShellQuote(target);
        // The copy's result is the shell's raw status, not its exit code.
        const int result = UPDTShellStatus(cmd.c_str());
        VLOG_ERR("Copying file [%s] as [%s], result[%d]", backup, target, result);
        return result;
    }
    // Nothing there and nothing kept: the partition had no such image and has none now.
    const int result = unlink(target) == 0 || errno == ENOENT ? 0 : -1;
    VLOG_ERR("Removing file [%s], result[%d]", target, result);
    return result;
}

}  // namespace

int VEXABootRestorePatch(PatchInfo *table, int count)
{
    if (!table) return -1;
    char folder[kBootPathMax];
    BackupRecord record;
    const bool recorded = UPDTBackupFolderPath(folder, sizeof(folder)) && UPDTReadBackupRecord(folder, &record);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const PatchInfo &image = table[i];
        const BackupImage *kept = recorded ? record.Find(image.name) : nullptr;
        if (image.in_patch != 1 && !kept) {
            VLOG_ERR("Skip restoring [%s]", image.name);
            continue;
        }
        VLOG_ERR("Restoring [%s]", image.name);
        if (RestoreImage(image, kept) != 0) {
            VLOG_ERR("Restore [%s] fail, remove it from vexaboot", image.name);
            result = -1;
        }
    }
    // The backup may go once this returns 0: the old images must be on the disk by then.
    if (!vexa::SyncFileSystem(VEXA_PATH_BOOT_MOUNT)) {
        VLOG_ERR("fail to flush the restored images on %s [%m]", VEXA_PATH_BOOT_MOUNT);
        result = -1;
    }
    return result;
}
