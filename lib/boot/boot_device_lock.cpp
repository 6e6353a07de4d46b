#include <sys/mount.h>

#include <utility>

#include "boot_internal.h"
#include "vexa_boot.h"
#include "vexa_paths.h"

using vexa::boot::Holding;

extern "C" int VEXABootDeviceLock(const char *device)
{
    /* The device only names the default; whichever partition is held is mounted here. */
    (void)device;
    umount(VEXA_PATH_BOOT_MOUNT);
    /* An unlock that mounted without the semaphore holds nothing to give back; a second signal
     * would let two users in at once. */
    if (std::exchange(vexa::boot::DeviceHolding(), Holding::kNotRecorded) != Holding::kNothing)
        VEXABootRelease();
    return 0;
}
