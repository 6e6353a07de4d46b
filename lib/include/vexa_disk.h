/* The system disk: its root device and the partition table. */
#ifndef VEXA_DISK_H
#define VEXA_DISK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "/dev/md0" on machines that support RAID, else "/dev/sda1", into szDevPath (cut to
 * cbDevPath bytes). 0, or -1 for a null buffer or a zero length. */
int VEXADiskSysDevicePathGet(char *szDevPath, size_t cbDevPath);

/* Partition partNo of szDisk ("sda" or "/dev/sda") as the partition table lists it: returns
 * its length in 512-byte sectors and stores its start sector and its type id; -1 on any
 * failure, also when sfdisk ends with a status other than 0 after its line. */
long long VEXADiskPartitionGet(int partNo, const char *szDisk, unsigned long long *pStart,
                               int *pId);

#ifdef __cplusplus
}
#endif

#endif
