/* VEXABootVerifyPatch: a folder against its own checksum list, computed in this process. */
#include <syslog.h>

#include "boot_images.h"
#include "vexa_checksum.h"

int VEXABootVerifyPatch(const char *dir)
{
    if (VEXAChecksumCheck(dir) == 0) return 0;
    syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", __func__, __LINE__);
    return -1;
}
