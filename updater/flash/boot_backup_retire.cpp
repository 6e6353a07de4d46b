/* The backup folder taken out of use, then removed. The partition names the backup a roll back
 * restores; once its set is no longer wanted the folder leaves its name in one durable step, so
 * that the name no longer leads to it, and a removal cut short by a power cut leaves only a
 * folder no run trusts. */
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include "boot_backup_record.h"
#include "boot_images.h"
#include "boot_paths.h"
#include "execute.h"
#include "flash_update.h"
#include "sync_path.h"
#include "vexa_paths.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"

namespace {

/* Removes the folder at path when there is one; rm's status is logged when it stays. */
void RemoveFolder(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0 && errno == ENOENT) return;
    const int r = VLIBCExecl4(VEXA_PATH_RM, "-rf", path, nullptr, nullptr);
    if (r != 0) VLOG_ERR("fail to remove %s [%d]", path, r);
}

void RemoveOn(const char *volume, const char *name)
{
    char path[kBootPathMax];
    if (vexa::PathJoin(path, sizeof(path), volume, name)) RemoveFolder(path);
}

}  // namespace

void UPDTRetireBackupFolderOn(const char *volume)
{
    char folder[kBootPathMax], retired[kBootPathMax];
    if (!vexa::PathJoin(folder, sizeof(folder), volume, kBootBackupFolder)) return;  // never made
    if (!vexa::PathJoin(retired, sizeof(retired), volume, kBootRetiredFolder)) {
        RemoveFolder(folder);
        return;
    }
    // Whatever stands at the retired name (a leftover, or something planted in a shared
    // volume) goes first, so that the rename cannot land in it.
    if (!UPDTRemoveEntry(retired)) VLOG_ERR("fail to remove %s [%m]", retired);
    if (rename(folder, retired) != 0) {
        if (errno == ENOENT) return;
        VLOG_ERR("fail to rename %s to %s [%m]", folder, retired);
        RemoveFolder(folder);
        return;
    }
    if (!vexa::SyncPath(volume)) VLOG_ERR("fail to flush %s [%m]", volume);
}

void UPDTRemoveRetiredBackupOn(const char *volume) { RemoveOn(volume, kBootRetiredFolder); }

void UPDTRetireBackupFolder(void) { UPDTRetireBackupFolderOn(g_run_options.volume); }

void UPDTRemoveRetiredBackup(void) { UPDTRemoveRetiredBackupOn(g_run_options.volume); }

void UPDTRemoveKeptBackup(void) { RemoveOn(g_run_options.volume, kBootKeptFolder); }
