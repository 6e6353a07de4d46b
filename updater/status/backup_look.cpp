/* LookAtBackup: whether "vexab@ckup" holds a whole set the roll back or a person can restore. */
#include <errno.h>

#include <algorithm>

#include "boot_images.h"
#include "fd_path.h"
#include "folder_look.h"
#include "looks.h"
#include "path_join.h"
#include "vexa_checksum.h"

BackupLook LookAtBackup(const std::string &volume, std::vector<std::string> *notes)
{
    BackupLook look;
    look.path = volume + "/" + kBootBackupFolder;
    const std::string retired = volume + "/" + kBootRetiredFolder;
    struct stat st;
    look.retired_leftover = lstat(retired.c_str(), &st) == 0;

    vexa::UniqueFd folder = OpenFolder(look.path.c_str());
    if (!folder) {
        if (errno == ENOENT) return look;
        look.state = BackupLook::State::kNotAFolder;
        notes->push_back(look.path + " is not a folder: not followed");
        return look;
    }
    look.images = ListFolder(folder.get(), look.path, notes);
    ListCheck list = CheckList(vexa::FdPath(folder.get()).text, look.path, notes);
    // An updater keeps a backup whose own list verifies it, and restores from nothing else.
    if (list.state == ListCheck::State::kVerifies) {
        look.state = BackupLook::State::kComplete;
        return look;
    }
    look.state = BackupLook::State::kIncomplete;
    if (list.state == ListCheck::State::kAbsent) look.missing.push_back(VEXA_CKSUM_LIST_NAME);
    for (const PatchInfo &image : kBootImageTemplate) {
        if (!image.required) continue;
        const bool there = std::any_of(look.images.begin(), look.images.end(), [&](const FileEntry &e) {
            return e.name == image.name && e.type == "file";
        });
        if (!there) look.missing.push_back(image.name);
    }
    for (const ListFailure &f : list.not_verified)
        if (!f.name.empty() && std::find(look.missing.begin(), look.missing.end(), f.name) == look.missing.end())
            look.missing.push_back(f.name + " (" + f.why + ")");
        else if (f.name.empty())
            look.missing.push_back(f.why);
    return look;
}
