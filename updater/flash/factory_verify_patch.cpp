/* The mounted factory partition checked against its checksum lists. */
#include <syslog.h>

#include "factory.h"
#include "factory_names.h"
#include "path_join.h"
#include "vexa_checksum.h"
#include "vexa_paths.h"

int VEXAFactoryVerifyPatch(int flags)
{
    if (flags == 0) {
        // The operation's name and line stand where other messages have the file and line.
        syslog(LOG_ERR, "%s(%d): invalid parameters.", __func__, __LINE__);
        return -1;
    }
    char efi_dir[128];
    vexa::PathJoin(efi_dir, sizeof(efi_dir), VEXA_PATH_BOOT_MOUNT, kFactoryEfiDir);
    const bool verified = (!(flags & 1) || VEXAChecksumCheck(efi_dir) == 0) &&
                          (flags < 2 || VEXAChecksumCheck(VEXA_PATH_BOOT_MOUNT) == 0);
    if (!verified) {
        syslog(LOG_ERR, "%s(%d): fail to verify checksum.", __func__, __LINE__);
        return -1;
    }
    return 0;
}
