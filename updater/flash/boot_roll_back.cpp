/* UPDTRollBackBootImages: a failure after the flash phase changed the boot partition puts the
 * old images back. */
#include "boot_hold.h"
#include "boot_images.h"
#include "flash_update.h"
#include "staging.h"
#include "vlibc_error.h"

RollBackResult UPDTRollBackBootImages(UpdateRun *run)
{
    BootHold hold;
    if (!hold.Unlock()) {
        VLOG_ERR("fail to rollback flash (mount)");
        return RollBackResult::kNotOpened;
    }
    const bool restored = VEXABootRestorePatch(run->boot_images.data(), kBootImageCount) == 0;
    if (!restored) VLOG_ERR("fail to rollback flash (restore)");
    hold.Lock();
    UPDTRemoveStaged();
    return restored ? RollBackResult::kRestored : RollBackResult::kNotRestored;
}
