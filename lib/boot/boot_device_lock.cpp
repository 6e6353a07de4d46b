/* VEXABootDeviceLock: unmounts the held partition and hands back what its unlock took. */
#include <sys/mount.h>

#include <utility>

#include "boot_internal.h"
#include "fd_path.h"
#include "raii.h"
#include "vexa_boot.h"
#include "vexa_paths.h"

using vexa::boot::Holding;

extern "C" int VEXABootDeviceLock(const char *device)
{
    /* The device only names the default; whichever partition is held is mounted here. */
    (void)device;
    /* Through the folder the unlock mounted on, never through a link standing at its name by
     * now; without an unlock of this process, by the name, a link there not followed. */
    const vexa::UniqueFd point = std::move(vexa::boot::HeldMountPoint());
    if (point)
        umount(vexa::FdPath(point.get()).text);
    else
        umount2(VEXA_PATH_BOOT_MOUNT, UMOUNT_NOFOLLOW);
    /* An unlock that mounted without the semaphore holds nothing to give back; a second signal
     * would let two users in at once. */
    if (std::exchange(vexa::boot::DeviceHolding(), Holding::kNotRecorded) != Holding::kNothing)
        VEXABootRelease();
    return 0;
}
