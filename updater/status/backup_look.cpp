/* LookAtBackup: whether "vexab@ckup" holds a whole set, and whether a roll back restores from
 * it; "vexab@ckup.kept", a closed set kept for a person; a leftover "vexab@ckup.retired". */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "boot_backup_record.h"
#include "backup_record.h"
#include "boot_images.h"
#include "fd_path.h"
#include "folder_look.h"
#include "looks.h"
#include "trusted_file.h"
#include "vexa_checksum.h"

namespace {

constexpr size_t kRecordMax = 64 * 1024;

/* Without a record (a folder an older updater left): whole when its own list verifies it. */
void CheckByList(int fd, BackupFolder *b, std::vector<std::string> *notes)
{
    ListCheck list = CheckList(vexa::FdPath(fd).text, b->path, notes);
    if (list.state == ListCheck::State::kVerifies) return;
    if (list.state == ListCheck::State::kAbsent) b->missing.push_back(VEXA_CKSUM_LIST_NAME);
    for (const PatchInfo &image : kBootImageTemplate) {
        if (!image.required) continue;
        const bool there = std::any_of(b->images.begin(), b->images.end(),
                                       [&](const FileEntry &e) { return e.name == image.name && e.type == "file"; });
        if (!there) b->missing.push_back(image.name);
    }
    for (const ListFailure &f : list.not_verified)
        if (!f.name.empty() && std::find(b->missing.begin(), b->missing.end(), f.name) == b->missing.end())
            b->missing.push_back(f.name + " (" + f.why + ")");
        else if (f.name.empty())
            b->missing.push_back(f.why);
}

/* A folder of old images under the volume's root: its owner, entries, record, and whether
 * every image it should hold is there as taken. */
BackupFolder LookAtFolder(int volume_root, const std::string &volume, const char *name, std::vector<std::string> *notes)
{
    BackupFolder b;
    b.path = volume + "/" + name;
    vexa::UniqueFd fd(openat(volume_root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) {
        if (errno == ENOENT) return b;
        b.state = BackupFolder::State::kNotAFolder;
        notes->push_back(b.path + " is not a folder: not followed");
        return b;
    }
    b.owner = st.st_uid;
    b.images = ListFolder(fd.get(), b.path, notes);
    const TrustedRead text = ReadBoundedAt(fd.get(), kBackupRecordName, kRecordMax);
    if (text.state == TrustedRead::State::kRead) {
        std::string why;
        b.record = ParseBackupRecord(text.text, &why);
        if (b.record) b.missing = VerifyRecordedImages(fd.get(), b.record->images);
        else b.missing.push_back(why);
    } else if (text.state == TrustedRead::State::kAbsent) {
        CheckByList(fd.get(), &b, notes);
    } else {
        b.missing.push_back(std::string(kBackupRecordName) + " " + text.why);
    }
    // An update keeps only a folder of root's: whatever another user made may be swapped.
    if (b.owner != 0) b.state = BackupFolder::State::kNotRoots;
    else b.state = b.missing.empty() ? BackupFolder::State::kComplete : BackupFolder::State::kIncomplete;
    return b;
}

/* Why no roll back restores from the backup; empty when one does. */
std::string ClosedWhy(const BackupLook &b, const std::string &volume, const std::optional<BootRef> &ref, bool boot_read)
{
    if (b.state == BackupFolder::State::kNotRoots) return "it is not root's: the next update removes it";
    if (b.state != BackupFolder::State::kComplete) return "it is not a whole set";
    if (!b.record)
        return "an older updater left it without a record of what it was taken from: an updater that keeps records "
               "restores nothing from it and keeps it for a person as " + std::string(kBootKeptFolder);
    if (!ref) return boot_read ? "the boot partition names no backup" : "the boot partition could not be read";
    if (ref->volume != volume)
        return ref->volume.empty() ? "the last run that wrote the boot partition kept no backup (a group update)"
                                   : "the boot partition names the backup on " + ref->volume;
    if (ref->token != b.record->token) return "a later run wrote the boot partition since it was taken";
    return "";
}

}  // namespace

BackupLook LookAtBackup(int volume_root, const std::string &volume, const BootLook &boot, std::vector<std::string> *notes)
{
    BackupLook look;
    static_cast<BackupFolder &>(look) = LookAtFolder(volume_root, volume, kBootBackupFolder, notes);
    struct stat st;
    look.retired_leftover = fstatat(volume_root, kBootRetiredFolder, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (fstatat(volume_root, kBootKeptFolder, &st, AT_SYMLINK_NOFOLLOW) == 0)
        look.kept = LookAtFolder(volume_root, volume, kBootKeptFolder, notes);
    if (look.state == BackupFolder::State::kAbsent) return look;
    look.closed_why = ClosedWhy(look, volume, boot.ref, boot.looked);
    look.open = look.closed_why.empty();
    return look;
}
