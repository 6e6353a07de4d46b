/* UPDTRetireBackupFolder, UPDTRemoveRetiredBackup: the backup folder taken out of use, then
 * removed. A backup under its own name belongs to a run that never reached its ending, and the
 * next run keeps it; so once the set in it is no longer wanted it leaves that name in one durable
 * step, and a removal cut short by a power cut leaves only a folder no run trusts. */
#include <errno.h>
#include <stdio.h>

#include "boot_images.h"
#include "boot_paths.h"
#include "execute.h"
#include "flash_update.h"
#include "sync_path.h"
#include "vexa_paths.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"

namespace {

bool RetiredFolderPath(char *buf, size_t size)
{
    return vexa::PathJoin(buf, size, g_run_options.volume, kBootRetiredFolder);
}

void RemoveFolder(const char *path)
{
    const int r = VLIBCExecl4(VEXA_PATH_RM, "-rf", path, nullptr, nullptr);
    if (r != 0) VLOG_ERR("fail to remove %s [%d]", path, r);
}

}  // namespace

void UPDTRetireBackupFolder(void)
{
    char folder[kBootPathMax], retired[kBootPathMax];
    if (!UPDTBackupFolderPath(folder, sizeof(folder))) return;  // no such folder was ever made
    if (!RetiredFolderPath(retired, sizeof(retired))) {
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
    if (!vexa::SyncPath(g_run_options.volume)) VLOG_ERR("fail to flush %s [%m]", g_run_options.volume);
}

void UPDTRemoveRetiredBackup(void)
{
    char retired[kBootPathMax];
    if (!RetiredFolderPath(retired, sizeof(retired))) return;
    if (!UPDTRemoveEntry(retired)) VLOG_ERR("fail to remove %s", retired);
}
