/* LookAtRecoveryCopy: the patch copy on the system partition that a later migration installs,
 * verified against its own list as "updater -a" verifies it. On a running appliance the system
 * partition is the root; otherwise (the installer, or a partition mounted by an update at
 * "/tmpRoot") it is read where it is mounted, or through a read-only mount of its own. Either
 * way through a read-only mount, so that no access time changes. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "detached_mount.h"
#include "fd_path.h"
#include "folder_look.h"
#include "looks.h"
#include "vexa_disk.h"
#include "vexa_paths.h"

namespace {

constexpr char kRecoveryDir[] = "/.vexa/patch";

/* path is the root of the file system on the device rdev. */
bool RootOf(const char *path, dev_t rdev)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == rdev;
}

/* folder checked through a read-only copy of the mount it is on (a mount of the look's own is
 * read-only already). */
void Check(RecoveryLook *look, const std::string &folder, bool own_mount, std::vector<std::string> *notes)
{
    std::string why;
    DetachedMount copy;
    vexa::UniqueFd fd;
    if (own_mount) {
        fd = OpenFolder(folder.c_str());
        if (!fd) why = errno == ELOOP || errno == ENOTDIR ? "not a folder" : strerror(errno);
    } else {
        copy = DetachedMount::Copy(folder.c_str(), &why);
    }
    if (!copy && !fd) {
        if (errno == ENOENT) {
            look->state = RecoveryLook::State::kAbsent;
            return;
        }
        look->state = RecoveryLook::State::kNotChecked;
        look->why = errno == ENOTDIR || errno == ELOOP ? look->path + " is not a folder: not followed" : look->path + ": " + why;
        notes->push_back(look->why);
        return;
    }
    look->list = CheckList(copy ? copy.Path() : std::string(vexa::FdPath(fd.get()).text), look->path, notes);
    look->state = look->list.state == ListCheck::State::kVerifies ? RecoveryLook::State::kVerifies
                                                                : RecoveryLook::State::kDoesNotVerify;
}

}  // namespace

RecoveryLook LookAtRecoveryCopy(std::vector<std::string> *notes)
{
    RecoveryLook look;
    look.path = kRecoveryDir;
    char device[32];
    struct stat dev;
    if (VEXADiskSysDevicePathGet(device, sizeof device) != 0 || stat(device, &dev) != 0 || !S_ISBLK(dev.st_mode)) {
        look.why = "the system partition is not known";
        return look;
    }
    if (RootOf("/", dev.st_rdev)) {
        Check(&look, kRecoveryDir, false, notes);
        return look;
    }
    if (RootOf(VEXA_PATH_TMP_ROOT, dev.st_rdev)) {
        Check(&look, std::string(VEXA_PATH_TMP_ROOT) + kRecoveryDir, false, notes);
        return look;
    }
    // The journal is not replayed: a read-only look writes nothing, even to a file system that
    // was not unmounted cleanly.
    std::string why;
    DetachedMount mount = DetachedMount::Open(device, "ext4", "norecovery", &why);
    if (!mount) {
        look.why = std::string("the system partition ") + device + " cannot be mounted read-only: " + why;
        return look;
    }
    Check(&look, mount.Path() + kRecoveryDir, true, notes);
    return look;
}
