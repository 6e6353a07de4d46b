/* The root partition at "/tmpRoot" and the staging of the root payload. */
#ifndef UPDT_STAGING_H
#define UPDT_STAGING_H

#include "execute.h"

#define UPDT_TMP_ROOT "/tmpRoot"

/* Mounts dev at "/tmpRoot" unless it is mounted there already. 0, or the exit code of the
 * failing command. */
int UPDTMountRoot(const char *dev);

#endif
