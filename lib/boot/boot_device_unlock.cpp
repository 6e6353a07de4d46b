/* VEXABootDeviceUnlock: the boot device mounted at /tmp/bootmnt for one holder at a time. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <utility>

#include "boot_internal.h"
#include "fd_path.h"
#include "raii.h"
#include "vexa_boot.h"
#include "vexa_paths.h"
#include "vlibc_error.h"

using vexa::boot::FlagWrite;
using vexa::boot::Holding;

namespace {

/* Raises the install flag under the semaphore. When that fails the semaphore goes back at once,
 * so that nothing is held. */
bool RaiseFlag()
{
    switch (vexa::boot::InstallFlagWrite('1')) {
    case FlagWrite::kDone:
        return true;
    case FlagWrite::kOpenFailed:
        VLOG_BOOT_ERR("failed to open %s", VEXA_PATH_INSTALL_FLAG);
        break;
    case FlagWrite::kWriteFailed:
        VLOG_BOOT_ERR("failed to inc refcnt on %s", VEXA_PATH_INSTALL_FLAG);
        break;
    }
    VEXABootSemSignal();
    return false;
}

/* The semaphore and the raised flag, given back when the unlock fails on any path, or handed on
 * to the matching lock when the partition is mounted. */
class Hold {
public:
    explicit Hold(bool held) : held_(held) {}
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    ~Hold() { GiveBack(); }

    void GiveBack()
    {
        if (std::exchange(held_, false)) VEXABootRelease();
    }
    /* point: the folder mounted on, which the lock unmounts. */
    void HandToLock(vexa::UniqueFd point)
    {
        vexa::boot::DeviceHolding() = std::exchange(held_, false) ? Holding::kLockAndFlag : Holding::kNothing;
        vexa::boot::HeldMountPoint() = std::move(point);
    }

private:
    bool held_;
};

/* Gives back what is held, then records the failure (the give-back must not overwrite it). */
int Fail(Hold &hold, uint32_t code, int line)
{
    hold.GiveBack();
    VLIBCErrSet(code, __FILE__, line);
    return -1;
}

/* A folder of this process's own user: in the sticky /tmp no one else can take its name away
 * from it, so "/tmp/bootmnt" keeps leading to the partition mounted on it. */
bool IsOwnFolder(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

/* "/tmp/bootmnt" as a folder of our own. Anything else planted there (a link, a file, a folder of
 * another user) is removed, never followed, so the partition is not mounted wherever it points;
 * a folder of another user that is not empty stays, and the unlock fails. */
bool MakeMountPoint()
{
    if (mkdir(VEXA_PATH_BOOT_MOUNT, 0777) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    if (lstat(VEXA_PATH_BOOT_MOUNT, &st) == 0) {
        if (IsOwnFolder(st)) return true;
        if ((S_ISDIR(st.st_mode) ? rmdir(VEXA_PATH_BOOT_MOUNT) : unlink(VEXA_PATH_BOOT_MOUNT)) != 0 &&
            errno != ENOENT)
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    return mkdir(VEXA_PATH_BOOT_MOUNT, 0777) == 0;
}

/* The mount point checked as the descriptor of the folder, never of a link: the mount goes on
 * exactly that folder, through FdPath, even if its name is swapped between the check and the
 * mount. Empty when "/tmp/bootmnt" is not a folder of our own. */
vexa::UniqueFd OpenMountPoint()
{
    vexa::UniqueFd point(open(VEXA_PATH_BOOT_MOUNT, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (point && (fstat(point.get(), &st) != 0 || !IsOwnFolder(st))) point.reset();
    return point;
}

int MountAt(const char *device, const vexa::UniqueFd &point, const char *type)
{
    return mount(device, vexa::FdPath(point.get()).text, type, MS_SILENT, nullptr);
}

}  // namespace

int vexa::boot::DeviceUnlock(const char *device, BeforeMount before_mount)
{
    char path[4096];
    snprintf(path, sizeof path, "%s", device ? device : VEXA_PATH_BOOT_PARTITION);

    /* Without the semaphore or the flag the mount is still tried: only the mount decides. */
    const bool held = vexa::boot::SemWait() && RaiseFlag();
    Hold hold(held);

    vexa::UniqueFd point;
    if (MakeMountPoint()) {
        /* Before the folder is opened: a descriptor of a mount left there would keep it busy. */
        if (held) vexa::boot::DropLeftMount();
        point = OpenMountPoint();
    }
    if (!point) {
        VLOG_BOOT_ERR("failed to mkdir.");
        return Fail(hold, ERR_MKDIR_FAILED, __LINE__);
    }
    if (before_mount && !before_mount(path, held)) {
        Fail(hold, ERR_SYSTEM, __LINE__);
        return VEXA_BOOT_UNREPAIRABLE;
    }
    if (MountAt(path, point, "ext2") == 0) {
        hold.HandToLock(std::move(point));
        return 0;
    }
    /* Mounted already (here or elsewhere): the caller does not get the partition. */
    if (errno == EBUSY) return Fail(hold, ERR_SYSTEM, __LINE__);
    if (MountAt(path, point, "vfat") == 0) {
        hold.HandToLock(std::move(point));
        return 0;
    }
    if (errno != EBUSY)
        VLOG_BOOT_ERR("failed to mount boot device %s %s (errno:%d)", path, VEXA_PATH_BOOT_MOUNT, errno);
    return Fail(hold, ERR_SYSTEM, __LINE__);
}

extern "C" int VEXABootDeviceUnlock(const char *device) { return vexa::boot::DeviceUnlock(device, nullptr); }
