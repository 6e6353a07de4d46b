/* VEXABootBackupPatch: the partition's images that the patch replaces, kept in the backup
 * folder under their labels so that a roll back can put them back. */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "boot_images.h"
#include "boot_paths.h"
#include "execute.h"
#include "flash_update.h"
#include "shell_quote.h"
#include "sync_path.h"
#include "vexa_checksum.h"
#include "vexa_paths.h"
#include "vlibc_error.h"

namespace {

/* Keeps the partition's copy of image, or notes that there is none: a roll back then removes
 * the new image, and must not bring back a stale copy that an earlier run left. */
bool BackUpImage(const PatchInfo &image, const char *folder)
{
    char installed[kBootPathMax], backup[kBootPathMax];
    if (!UPDTBootMountPath(installed, sizeof(installed), image.file) ||
        !vexa::PathJoin(backup, sizeof(backup), folder, image.name))
        return false;

    struct stat st;
    if (lstat(installed, &st) != 0 && errno == ENOENT) {
        if (unlink(backup) == 0 || errno == ENOENT) return true;
        VLOG_ERR("fail to remove stale backup %s, errno = %d", backup, errno);
        return false;
    }
    const std::string cmd = std::string(VEXA_PATH_CP) + " -f " + vexa::ShellQuote(installed) + " " +
                            vexa::ShellQuote(backup);
    if (UPDTShellExitCode(cmd.c_str()) == 0) return true;
    VLOG_ERR("fail to backup images. %s", cmd.c_str());
    return false;
}

bool OwnFolder(const char *folder)
{
    struct stat st;
    return lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

/* The update volume may be a folder anyone can write to ("/tmp"): whatever another user left
 * at the folder's name (a link, a file, a folder of theirs whose images they could swap before
 * a roll back) goes, and only a folder of our own takes the images. */
bool MakeOwnFolder(const char *folder)
{
    if (!OwnFolder(folder)) UPDTRemoveEntry(folder);
    const std::string mkdir = std::string(VEXA_PATH_MKDIR) + " -p " + vexa::ShellQuote(folder);
    return UPDTShellExitCode(mkdir.c_str()) == 0 && OwnFolder(folder);
}

/* A backup folder under its own name whose list verifies it belongs to a run that never reached
 * its ending (an ending takes it out of use first): its set is the one that matches the
 * installed root, whatever the partition holds now (half-installed, or the new set already), so
 * it stays in its place. */
bool KeepEarlierBackup(const char *folder)
{
    if (!OwnFolder(folder) || VEXAChecksumCheck(folder) != 0) return false;
    VLOG_ERR("%s holds the complete set of a run that did not end: it is kept", folder);
    return true;
}

/* The backup reaches the disk before the partition's first write; otherwise a power cut
 * during the install can leave no whole set anywhere. */
bool SyncBackup(const PatchInfo *table, int count, const char *folder)
{
    for (int i = 0; i < count; ++i) {
        char backup[kBootPathMax];
        struct stat st;
        if (table[i].in_patch != 1 || !vexa::PathJoin(backup, sizeof(backup), folder, table[i].name) ||
            lstat(backup, &st) != 0)
            continue;
        if (!vexa::SyncPath(backup)) {
            VLOG_ERR("fail to flush %s [%m]", backup);
            return false;
        }
    }
    if (vexa::SyncPath(folder) && vexa::SyncPath(g_run_options.volume)) return true;
    VLOG_ERR("fail to flush %s [%m]", folder);
    return false;
}

}  // namespace

int VEXABootBackupPatch(PatchInfo *table, int count)
{
    if (!table) return -1;
    char folder[kBootPathMax];
    if (!UPDTBackupFolderPath(folder, sizeof(folder))) {
        VLOG_ERR("fail to create %s.", kBootBackupFolder);
        return -1;
    }
    UPDTRemoveRetiredBackup();  // what an ending cut short left
    if (KeepEarlierBackup(folder)) return SyncBackup(table, count, folder) ? 0 : -1;
    if (!MakeOwnFolder(folder)) {
        VLOG_ERR("fail to create %s.", kBootBackupFolder);
        return -1;
    }
    // An image on the partition that cannot be kept would be lost by a roll back: the update
    // stops here, before anything on the partition has changed.
    for (int i = 0; i < count; ++i)
        if (table[i].in_patch == 1 && !BackUpImage(table[i], folder)) return -1;
    return SyncBackup(table, count, folder) ? 0 : -1;
}
