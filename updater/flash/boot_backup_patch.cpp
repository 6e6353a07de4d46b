/* VEXABootBackupPatch: the set a roll back of this run restores, kept in the backup folder under
 * the images' labels with a record of it, and named on the boot partition before its first
 * image write.
 *
 * That set is what the partition holds now, unless the partition names the backup of a run that
 * wrote it and never ended: then the partition may be half written, and that run's backup is the
 * set (kept in place, or copied here from another update volume). Whatever else stands at this
 * volume's backup name belongs to a run that has ended, and no roll back may use it. */
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "boot_backup_record.h"
#include "boot_images.h"
#include "boot_paths.h"
#include "execute.h"
#include "flash_update.h"
#include "shell_quote.h"
#include "status_files.h"
#include "sync_path.h"
#include "version_info.h"
#include "vexa_checksum.h"
#include "vexa_paths.h"
#include "vlibc_error.h"

namespace {

/* A backup that the boot partition names and whose record vouches for it. */
struct OpenBackup {
    std::string volume;
    std::string folder;
    BackupRecord record;
};

bool OwnFolder(const char *folder)
{
    struct stat st;
    return lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool SameFolder(const std::string &a, const char *b)
{
    struct stat sa, sb;
    return lstat(a.c_str(), &sa) == 0 && lstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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

bool Copy(const char *from, const char *to)
{
    const std::string cmd =
        std::string(VEXA_PATH_CP) + " -f " + vexa::ShellQuote(from) + " " + vexa::ShellQuote(to);
    if (UPDTShellExitCode(cmd.c_str()) == 0) return true;
    VLOG_ERR("fail to backup images. %s", cmd.c_str());
    return false;
}

/* Keeps the partition's copy of image in folder and notes it in the record, or notes that the
 * partition has none: a roll back then removes the new image, and must not bring back a stale
 * copy that an earlier run left. */
bool BackUpImage(const PatchInfo &image, const char *folder, BackupRecord *record)
{
    char installed[kBootPathMax], backup[kBootPathMax];
    if (!UPDTBootMountPath(installed, sizeof(installed), image.file) ||
        !vexa::PathJoin(backup, sizeof(backup), folder, image.name))
        return false;
    BackupImage kept;
    kept.label = image.name;
    struct stat st;
    if (lstat(installed, &st) != 0 && errno == ENOENT) {
        if (unlink(backup) != 0 && errno != ENOENT) {
            VLOG_ERR("fail to remove stale backup %s, errno = %d", backup, errno);
            return false;
        }
    } else {
        if (!Copy(installed, backup)) return false;
        if (VEXAChecksumFileCrc(backup, &kept.crc, &kept.size) != 0) {
            VLOG_ERR("fail to read back %s [%m]", backup);
            return false;
        }
        kept.present = true;
    }
    record->images.push_back(kept);
    return true;
}

/* Every image this run replaces that the record does not hold yet. An image on the partition
 * that cannot be kept would be lost by a roll back: the update stops here, before anything on
 * the partition has changed. */
bool BackUpUncovered(const PatchInfo *table, int count, const char *folder, BackupRecord *record)
{
    for (int i = 0; i < count; ++i)
        if (table[i].in_patch == 1 && !record->Find(table[i].name) && !BackUpImage(table[i], folder, record))
            return false;
    return true;
}

/* The backup reaches the disk before its record, the record before the partition names it, and
 * all of it before the partition's first image write; otherwise a power cut during the install
 * can leave no whole set anywhere. */
bool SyncBackup(const char *folder, const BackupRecord &record)
{
    for (const BackupImage &image : record.images) {
        char path[kBootPathMax];
        if (!image.present || !vexa::PathJoin(path, sizeof(path), folder, image.label.c_str())) continue;
        if (!vexa::SyncPath(path)) {
            VLOG_ERR("fail to flush %s [%m]", path);
            return false;
        }
    }
    if (vexa::SyncPath(folder) && vexa::SyncPath(g_run_options.volume)) return true;
    VLOG_ERR("fail to flush %s [%m]", folder);
    return false;
}

bool WriteRecord(const char *folder, const BackupRecord &record)
{
    if (SyncBackup(folder, record) && UPDTWriteBackupRecord(folder, record) &&
        vexa::SyncPath(g_run_options.volume))
        return true;
    VLOG_ERR("fail to write the record of %s [%m]", folder);
    return false;
}

bool NameOnPartition(const BootRef &ref)
{
    if (UPDTWriteBootRef(VEXA_PATH_BOOT_MOUNT, ref)) return true;
    VLOG_ERR("fail to write %s/%s [%m]", VEXA_PATH_BOOT_MOUNT, kBootRefName);
    return false;
}

std::string VersionText(const char *product, int build)
{
    return std::string(product) + "-" + std::to_string(build);
}

/* A record for the set the partition holds now. */
BackupRecord NewRecord()
{
    BackupRecord record;
    record.token = UPDTNewBackupToken();
    record.taken = UPDTFormatStamp(time(nullptr));
    SystemVersionInfo sys{};
    PatchVersionInfo patch{};
    int err = 0;
    if (GetSystemVersionInfo("/", &sys, &err) == 0) record.system = VersionText(sys.product_version, sys.build_number);
    if (GetPatchVersionInfo(g_run_options.patch_dir, &patch, &err) == 0)
        record.patch = VersionText(patch.product_version, patch.build_number);
    record.update = g_run_options.small_update ? "small" : "full";
    return record;
}

/* The backup the partition names, when its record still vouches for every image in it. */
std::optional<OpenBackup> FindOpenBackup()
{
    BootRef ref;
    if (!UPDTReadBootRef(VEXA_PATH_BOOT_MOUNT, &ref) || ref.volume.empty()) return std::nullopt;
    char folder[kBootPathMax];
    if (!vexa::PathJoin(folder, sizeof(folder), ref.volume, kBootBackupFolder)) return std::nullopt;
    OpenBackup open{ref.volume, folder, {}};
    std::string why;
    if (!OwnFolder(folder) || !UPDTReadBackupRecord(folder, &open.record) || open.record.token != ref.token) {
        why = "it is not there";
    } else if (UPDTBackupRecordVerifies(folder, open.record, &why)) {
        return open;
    }
    VLOG_ERR("the boot partition names the backup %s, but %s: the partition is backed up as it is", folder,
             why.c_str());
    return std::nullopt;
}

/* A backup under the volume's name that the partition does not name (or not with its token)
 * belongs to a run that has ended; it goes. Only where it may be the last complete set (the
 * partition's list does not verify its images and no open backup exists) is it kept, under a
 * name that no run restores from, for a person. */
bool PutAsideClosed(const char *folder, bool open_elsewhere)
{
    struct stat st;
    if (lstat(folder, &st) != 0) return errno == ENOENT;
    BackupRecord record;
    const bool complete = OwnFolder(folder) && (UPDTReadBackupRecord(folder, &record)
                                                    ? UPDTBackupRecordVerifies(folder, record)
                                                    : VEXAChecksumCheck(folder) == 0);
    if (complete && !open_elsewhere && VEXAChecksumCheck(VEXA_PATH_BOOT_MOUNT) != 0) {
        char kept[kBootPathMax];
        if (vexa::PathJoin(kept, sizeof(kept), g_run_options.volume, kBootKeptFolder) && UPDTRemoveEntry(kept) &&
            rename(folder, kept) == 0 && vexa::SyncPath(g_run_options.volume)) {
            VLOG_ERR("%s holds a complete set that no roll back may restore: it is kept as %s", folder, kept);
            return true;
        }
        VLOG_ERR("fail to keep %s as %s [%m]", folder, kBootKeptFolder);
        return false;
    }
    // A folder of our own that stays is written over, its old record first.
    if (!UPDTRemoveEntry(folder)) VLOG_ERR("fail to remove %s", folder);
    return true;
}

/* The open backup lies in this volume's folder: it stays the set, with what this run replaces
 * and it does not hold yet. */
int KeepOpenBackup(const PatchInfo *table, int count, const char *folder, BackupRecord record)
{
    VLOG_ERR("%s holds the complete set of a run that did not end: it is kept", folder);
    const size_t held = record.images.size();
    if (!BackUpUncovered(table, count, folder, &record)) return -1;
    if (record.images.size() != held) return WriteRecord(folder, record) ? 0 : -1;
    return SyncBackup(folder, record) ? 0 : -1;
}

/* The open backup lies on another update volume: copied here under a token of its own, named on
 * the partition, and only then taken out of use there. */
bool CopyOpenBackup(const OpenBackup &open, const char *folder, BackupRecord *record)
{
    VLOG_ERR("%s holds the complete set of a run that did not end: it is copied to %s", open.folder.c_str(), folder);
    for (const BackupImage &image : open.record.images) {
        char from[kBootPathMax], to[kBootPathMax];
        if (!image.present) continue;
        if (!vexa::PathJoin(from, sizeof(from), open.folder, image.label) ||
            !vexa::PathJoin(to, sizeof(to), folder, image.label) || !Copy(from, to))
            return false;
    }
    *record = open.record;
    record->token = UPDTNewBackupToken();
    std::string why;
    if (UPDTBackupRecordVerifies(folder, *record, &why)) return true;
    VLOG_ERR("fail to copy %s: %s", open.folder.c_str(), why.c_str());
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

    const std::optional<OpenBackup> open = FindOpenBackup();
    if (open && SameFolder(open->folder, folder)) return KeepOpenBackup(table, count, folder, open->record);
    if (!PutAsideClosed(folder, open.has_value())) return -1;
    char stale[kBootPathMax];
    struct stat st;
    if (!MakeOwnFolder(folder) || !vexa::PathJoin(stale, sizeof(stale), folder, kBackupRecordName) ||
        (lstat(stale, &st) == 0 && unlink(stale) != 0)) {
        VLOG_ERR("fail to create %s.", kBootBackupFolder);
        return -1;
    }
    BackupRecord record = NewRecord();
    if (open && !CopyOpenBackup(*open, folder, &record)) return -1;
    if (!BackUpUncovered(table, count, folder, &record) || !WriteRecord(folder, record) ||
        !NameOnPartition({record.token, g_run_options.volume}))
        return -1;
    if (open) {
        UPDTRetireBackupFolderOn(open->volume.c_str());
        UPDTRemoveRetiredBackupOn(open->volume.c_str());
    }
    return 0;
}

int UPDTNameNoBackup(void)
{
    return NameOnPartition({UPDTNewBackupToken(), ""}) ? 0 : -1;
}
