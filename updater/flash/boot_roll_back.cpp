/* UPDTRollBackBootImages: a failure after the flash phase changed the boot partition puts the
 * old images back. */
#include "boot_hold.h"
#include "boot_images.h"
#include "flash_update.h"
#include "vlibc_error.h"

RollBackResult UPDTRollBackBootImages(BootImageTable *images)
{
    BootHold hold;
    if (!hold.Acquire()) {
        VLOG_ERR("fail to rollback flash (mount)");
        return RollBackResult::kNotOpened;
    }
    const bool restored = VEXABootRestorePatch(images->data(), kBootImageCount) == 0;
    if (!restored) VLOG_ERR("fail to rollback flash (restore)");
    hold.Release();
    return restored ? RollBackResult::kRestored : RollBackResult::kNotRestored;
}
