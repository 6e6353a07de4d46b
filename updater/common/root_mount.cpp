/* The system's root partition mounted at /tmpRoot, unless it is there already. */
#include <string.h>

#include "root_mount.h"
#include "vexa_disk.h"
#include "vexa_fs.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

int UPDTMountRoot(const char *dev)
{
    if (!dev) return -1;
    // "mkdir -p" accepts a folder that is there already: its status alone decides.
    int ret = VLIBCExecl(VEXA_PATH_MKDIR, PROC_NULL_STDIO, "-p", VEXA_PATH_TMP_ROOT, (char *)nullptr);
    if (ret != 0) {
        VLOG_ERR("fail to make directory :%s", VEXA_PATH_TMP_ROOT);
        return ret;
    }

    FS_INFO *info = nullptr;
    int count = FSInfoGet(VEXA_PATH_TMP_ROOT, &info);
    const bool mounted_here = count > 0 && info && strcmp(info->szDevice, dev) == 0;
    FSInfoFree(info);
    if (mounted_here) {
        VLOG_ERR("already mounted. dev=%s, path=%s", dev, VEXA_PATH_TMP_ROOT);
        return 0;
    }
    ret = VLIBCExecl(VEXA_PATH_MOUNT, 0, dev, VEXA_PATH_TMP_ROOT, (char *)nullptr);
    if (ret != 0) VLOG_ERR("mount root partition failed. devPath=%s, path=%s", dev, VEXA_PATH_TMP_ROOT);
    return ret;
}

int UPDTMountSystemRoot(void)
{
    char dev[32] = "";
    if (VEXADiskSysDevicePathGet(dev, sizeof(dev)) != 0) return -1;
    return UPDTMountRoot(dev);
}
