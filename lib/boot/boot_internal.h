/* Private helpers of the boot lock: the message form of its operations, the semaphore wait, the
 * install-flag write and what the current unlock of this process holds. */
#ifndef VEXA_BOOT_INTERNAL_H
#define VEXA_BOOT_INTERNAL_H

#include <stdio.h>
#include <syslog.h>

#include "raii.h"

/* The boot lock's own message form: "file(line): text". */
#define VLOG_BOOT_ERR(fmt, ...) \
    syslog(LOG_ERR, "%s(%d): " fmt, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace vexa::boot {

enum class FlagWrite { kDone, kOpenFailed, kWriteFailed };

/* Takes the boot semaphore (undone on exit), waiting as long as another user of the boot device
 * holds it; false, logged, when it cannot be had. */
bool SemWait();

/* With the semaphore held no other user of the boot device is inside, so a partition still
 * mounted at "/tmp/bootmnt" was left there by a holder that died holding it (killed): taken
 * away, or no later unlock could ever mount again, nor the partition be checked. A mount that
 * will not go stays. */
void DropLeftMount();

/* Writes the one byte c ('1' raises, '0' lowers the kernel's count of boot-device writers) to
 * the install-flag file opened read-write; errno is left from the failing call. */
FlagWrite InstallFlagWrite(char c);

/* What the outstanding unlock of this process holds, so that its lock gives back exactly that:
 * a mount made without the semaphore (its wait failed, or the install flag could not be raised
 * and the semaphore was signalled at once) must not signal it a second time. */
enum class Holding {
    kNotRecorded,   /* no unlock of this process is outstanding: the lock releases as always */
    kLockAndFlag,   /* semaphore taken and install flag raised */
    kNothing,       /* mounted without holding either */
};
Holding &DeviceHolding();

/* The folder the outstanding unlock of this process mounted on, held open (O_PATH) so that its
 * lock unmounts that very folder whatever its name leads to by then; empty when none is. */
UniqueFd &HeldMountPoint();

/* A step on the device between taking the boot device and mounting it: true to go on to the
 * mount; false to give everything back unmounted. held: the semaphore is taken and the install
 * flag raised. */
using BeforeMount = bool (*)(const char *device, bool held);

/* VEXABootDeviceUnlock, with before_mount (when given) run once the mount point is made, before
 * the mount. VEXA_BOOT_UNREPAIRABLE when before_mount refused; otherwise as VEXABootDeviceUnlock. */
int DeviceUnlock(const char *device, BeforeMount before_mount);

}  // namespace vexa::boot

#endif
