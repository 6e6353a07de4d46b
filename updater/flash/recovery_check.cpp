/* UPDTCheckRecoverPatch: does the recovery copy below a mounted root still verify? */
#include "recovery_check.h"

#include "boot_images.h"
#include "path_join.h"
#include "vlibc_error.h"

int UPDTCheckRecoverPatch(const char *recover_root)
{
    char path[1024];
    vexa::PathJoin(path, sizeof(path), recover_root ? recover_root : "", ".vexa/patch");
    if (VEXABootVerifyPatch(path) == 0) return 0;
    VLOG_ERR("fail to verify recover patch at %s", path);
    return -1;
}
