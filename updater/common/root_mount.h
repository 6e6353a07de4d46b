/* The root partition at "/tmpRoot", for the analysis, the on-disk check and the recovery copy. */
#ifndef UPDT_ROOT_MOUNT_H
#define UPDT_ROOT_MOUNT_H

#include "execute.h"


/* Mounts dev at "/tmpRoot" unless it is mounted there already. 0, or the exit code of the
 * failing command. */
int UPDTMountRoot(const char *dev);

/* Mounts the system's root device (network install) at "/tmpRoot". 0, -1 when the device
 * cannot be named, or the exit code of the failing command. */
int UPDTMountSystemRoot(void);

#endif
