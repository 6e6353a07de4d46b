/* VEXADiskSysDevicePathGet: the device that holds the root file system on this model. */
#include <stdio.h>

#include "vexa_disk.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_capability.h"
#include "vexa_paths.h"

extern "C" int VEXADiskSysDevicePathGet(char *szDevPath, size_t cbDevPath)
{
    if (!szDevPath || cbDevPath == 0) {
        VLOG_ERR("out put szDevPath can not be NULL and path length can't be zero");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // RAID machines keep the root file system on the md array, the others on the first
    // partition of the first disk.
    if (VLIBCInfoKeyIsYes("supportraid") == 1)
        snprintf(szDevPath, cbDevPath, "%s", VEXA_PATH_RAID_DEVICE);
    else
        snprintf(szDevPath, cbDevPath, "%s/%s%s", VEXA_PATH_DEV, "sd", "a1");
    return 0;
}
