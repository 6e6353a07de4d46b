/* The boot device: the lock that serialises every writer of its two partitions, the kernel's
 * count of writers and the single mount point "/tmp/bootmnt"; and the listing of a patch's own
 * files. */
#ifndef VEXA_BOOT_H
#define VEXA_BOOT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* IPC key of the boot semaphore shared with the appliance's other tools. */
#define VEXA_BOOT_SEM_KEY 0x09335808
/* Slot width of the names VEXASystemPatchFileGet stores. */
#define VEXA_PATCH_FILE_NAME_SIZE 64
/* VEXABootCheckedUnlock's answer for a boot partition whose repair left errors. */
#define VEXA_BOOT_UNREPAIRABLE (-2)

/* Gets the boot semaphore, creating it with the value 1. 1 with *semid_out set, or 0. */
int VEXABootSemGet(int *semid_out);
/* Gives the semaphore back (+1, undone on exit). 1 or 0. */
int VEXABootSemSignal(void);
/* Takes the semaphore (undone on exit) for a reader of the boot device, waiting at most
 * timeout_ms for another user to give it back; given back with VEXABootSemSignal. 1 when taken,
 * 0 when the wait ran out, -1 (0x2A00) when it cannot be had. */
int VEXABootSemTimedWait(int timeout_ms);
/* Lowers the install flag by one and signals the semaphore. 1 when the flag was lowered. */
int VEXABootRelease(void);
/* Takes the semaphore (waiting while another user holds it), raises the install flag and mounts
 * device (NULL: the boot partition) at "/tmp/bootmnt", as ext2 or else vfat. 0 when mounted;
 * -1 with everything given back, also when the partition is mounted already (EBUSY). A failure
 * to take the semaphore or raise the flag is logged and the mount still tried. */
int VEXABootDeviceUnlock(const char *device);
/* Unmounts "/tmp/bootmnt" and gives back what the matching unlock holds; always 0. */
int VEXABootDeviceLock(const char *device);

/* VEXABootUnlock with the boot partition's file system checked in between, as a boot checks
 * one: once the semaphore is taken and the install flag raised, before the mount,
 * "/sbin/e2fsck -pf", and when that stops at an inconsistency it may not fix alone, the repair
 * that answers yes; held on into the mount. What keeps the check from a verdict (no lock, no
 * checker, a device not ext2, in use or not opened, a checker that cannot run or fails) is
 * logged and the unlock goes on as VEXABootUnlock. 0 when mounted (paired with VEXABootLock);
 * -1 as VEXABootUnlock; VEXA_BOOT_UNREPAIRABLE (0x2A00) when the repair left errors: nothing is
 * mounted or held. */
int VEXABootCheckedUnlock(void);

/* The boot partition "/dev/vexaboot2" and the factory partition "/dev/vexaboot1". */
int VEXABootUnlock(void);
int VEXABootLock(void);
int VEXAFactoryUnlock(void);
int VEXAFactoryLock(void);

/* The regular files of a patch folder that the recovery copy takes, in directory order, into
 * names: slots of VEXA_PATCH_FILE_NAME_SIZE bytes filling names_size bytes. 0; -1 for a missing
 * argument; -5 when dir cannot be opened; -7 when the slots run out or a name does not fit
 * its slot (the names found so far stay). */
int VEXASystemPatchFileGet(const char *dir, char (*names)[VEXA_PATCH_FILE_NAME_SIZE],
                           size_t names_size, int *count);

#ifdef __cplusplus
}
#endif

#endif
