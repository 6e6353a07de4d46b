/* The semaphore wait, a mount left by a dead holder, the install-flag write and this process's
 * record of what its boot unlock holds. */
#include "boot_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vexa_boot.h"

#include "raii.h"
#include "vexa_paths.h"

namespace vexa::boot {

bool SemWait()
{
    int semid = -1;
    if (!VEXABootSemGet(&semid)) {
        syslog(LOG_ERR, "VEXABootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return false;
    }
    struct sembuf op = {0, -1, SEM_UNDO};
    int rc;
    do {
        rc = semop(semid, &op, 1);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        syslog(LOG_ERR, "Wait fail");
        return false;
    }
    return true;
}

void DropLeftMount()
{
    // A few at most: each dead holder can have left one.
    for (int i = 0; i < 4; ++i) {
        struct stat here, above;
        if (lstat(VEXA_PATH_BOOT_MOUNT, &here) != 0 || stat(VEXA_PATH_BOOT_MOUNT "/..", &above) != 0 ||
            here.st_dev == above.st_dev)
            return;
        if (umount2(VEXA_PATH_BOOT_MOUNT, UMOUNT_NOFOLLOW) != 0) {
            VLOG_BOOT_ERR("failed to unmount %s left mounted (errno:%d)", VEXA_PATH_BOOT_MOUNT, errno);
            return;
        }
        VLOG_BOOT_ERR("unmounted %s left mounted by an earlier holder", VEXA_PATH_BOOT_MOUNT);
    }
}

FlagWrite InstallFlagWrite(char c)
{
    UniqueFd fd(open(VEXA_PATH_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!fd) return FlagWrite::kOpenFailed;
    return write(fd.get(), &c, 1) == 1 ? FlagWrite::kDone : FlagWrite::kWriteFailed;
}

Holding &DeviceHolding()
{
    static Holding holding = Holding::kNotRecorded;
    return holding;
}

UniqueFd &HeldMountPoint()
{
    static UniqueFd point;
    return point;
}

}  // namespace vexa::boot
