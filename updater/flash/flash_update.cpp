/* FlashUpdate: the flash phase, step by step. Every unlock of the boot partition is held by
 * a BootHold, so each way out of a step gives the partition back exactly once. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "boot_hold.h"
#include "boot_images.h"
#include "factory.h"
#include "firmware.h"
#include "flash_update.h"
#include "raii.h"
#include "run_state.h"
#include "status_files.h"
#include "update_codes.h"
#include "patch_dir.h"
#include "vexa_paths.h"
#include "vexa_boot.h"
#include "vlibc_error.h"

namespace {

constexpr int kVerifyAttempts = 5;
/* The partition rests unmounted this long before it is mounted again for a verification. */
constexpr time_t kRemountWaitSeconds = 5;

constexpr PhaseResult kBootDeviceFailed = UPDTFail(UPDT_STAGE_BOOT, UPDT_ERR_BOOT_DEVICE);

void WaitBeforeRemount()
{
    struct timespec left = {kRemountWaitSeconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

/* The network driver's tool archives of older releases must not stay on the partition. The
 * first opening of the partition is the run's first write to it: the partition is ext2, without
 * a journal, and a power cut while a run wrote it can leave it in a state that the next write
 * fails on or makes worse, so it is checked, and repaired, under that same hold; one that cannot
 * be repaired is not written. */
PhaseResult RemoveI211Archives()
{
    int r = VEXABootFileRemove("i211Tools.tgz", BootOpen::kChecked);
    if (r >= 0) r = VEXABootFileRemove("i211-tools.txz");
    return r < 0 ? UPDTFail(UPDT_STAGE_ANALYSIS, UPDT_ERR_BOOT_DEVICE) : kGoOn;
}

/* A failure once the partition holds images that were not verified: outside group mode the
 * old ones come back. */
PhaseResult FailAfterInstall()
{
    return g_run_options.group_update ? kBootDeviceFailed
                             : UPDTFailRollBack(UPDT_STAGE_BOOT, UPDT_ERR_BOOT_DEVICE);
}

/* Installs the images and verifies them after a remount, up to five attempts; a small
 * update installs once without verification. at_rest runs once, as the partition's first rest
 * begins. */
PhaseResult InstallAndVerify(BootImageTable &table, BootHold &hold, const std::function<void()> &at_rest)
{
    bool rested = false;
    for (int attempt = 0;;) {
        if (VEXABootInstallPatch(table.data(), kBootImageCount, g_run_options.small_update) != 0) {
            VLOG_ERR("failed to install images");
            if (!g_run_options.group_update) VEXABootRestorePatch(table.data(), kBootImageCount);
            return UPDTFail(UPDT_STAGE_BOOT, UPDT_ERR_INSTALL);
        }
        UPDTSetProgress(UPDT_STAGE_BOOT, 60);
        if (g_run_options.small_update) return kGoOn;

        hold.Release();
        if (!rested && at_rest) at_rest();
        rested = true;
        WaitBeforeRemount();
        if (!hold.Acquire()) {
            VLOG_ERR("fail to unlock boot partition");
            return FailAfterInstall();
        }
        if (VEXABootVerifyPatch(VEXA_PATH_BOOT_MOUNT) == 0) return kGoOn;
        VLOG_ERR("failed to verify images, retry %d", attempt);
        if (g_run_options.group_update) return kBootDeviceFailed;
        if (++attempt == kVerifyAttempts) return FailAfterInstall();
    }
}

/* The boot partition's part of the phase, from opening it to closing it. */
PhaseResult FlashBootPartition(BootImageTable &table, const std::function<void()> &at_rest)
{
    BootHold hold;
    if (!hold.Acquire()) {
        VLOG_ERR("fail to unlock boot partition");
        return kBootDeviceFailed;
    }
    UPDTSetProgress(UPDT_STAGE_BOOT, 10);
    if (VEXABootInitPatch(table.data(), kBootImageCount) != 0) {
        VLOG_ERR("fail to initialize patch info");
        return UPDTFail(UPDT_STAGE_BOOT, UPDT_ERR_BOOT_INIT);
    }
    UPDTSetProgress(UPDT_STAGE_BOOT, 30);
    // A group update keeps no backup, but its writes close every earlier one all the same.
    if (g_run_options.group_update ? UPDTNameNoBackup() != 0
                                   : VEXABootBackupPatch(table.data(), kBootImageCount) != 0) {
        VLOG_ERR("failed to backup images");
        return UPDTFail(UPDT_STAGE_BOOT, UPDT_ERR_BACKUP);
    }
    UPDTSetProgress(UPDT_STAGE_BOOT, 40);
    if (PhaseResult r = InstallAndVerify(table, hold, at_rest); r.code) return r;
    UPDTSetProgress(UPDT_STAGE_BOOT, 70);
    return kGoOn;
}

/* The factory partition and the firmware, once the boot partition is verified. */
PhaseResult UpdateFactoryAndFirmware()
{
    UPDTSetProgress(UPDT_STAGE_BOOT, 80);
    if (FactoryUpdate() != 0) {
        VLOG_ERR("fail to upgrade factory partition");
        return FailAfterInstall();
    }
    struct stat st;
    if (g_run_options.group_update && stat(".update_vexaboot1", &st) == 0 && FactorySpecialUpdate() != 0) {
        VLOG_ERR("fail to specially upgrade factory partition");
        return kBootDeviceFailed;
    }
    if (BiosUpgrade() != 0) {
        VLOG_ERR("fail to upgrade BIOS");
        return FailAfterInstall();
    }
    return kGoOn;
}

}  // namespace

PhaseResult FlashUpdate(BootImageTable *images, const std::function<void()> &at_rest)
{
    VLOG_ERR("==== Start flash update ====");
    VLOG_ERR("This is X86 platform");
    if (PhaseResult r = RemoveI211Archives(); r.code) return r;
    *images = kBootImageTemplate;
    VLOG_ERR("The VexaBoot partitions exist.");

    // The phase works in the patch folder and leaves the process where it found it.
    vexa::UniqueFd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here) {
        VLOG_ERR("fail to open current directory. errno=%d, %s", errno, strerror(errno));
        return UPDTFail(UPDT_STAGE_ANALYSIS, UPDT_ERR_SAVE_DIR);
    }
    vexa::ScopeGuard go_back([&here] {
        if (fchdir(here.get()) != 0) VLOG_ERR("fail to return to the directory, errno = %d", errno);
    });
    if (PhaseResult r = UPDTEnterStoredPatchDir(); r.code) return r;
    UPDTSetProgress(UPDT_STAGE_ANALYSIS, 10);
    UPDTSetProgress(UPDT_STAGE_BOOT, 0);

    if (VEXARedBootUpdCheckAndApply() != 0) {
        VLOG_ERR("fail to check if the uboot update is needed");
        return UPDTFail(UPDT_STAGE_BOOT, UPDT_ERR_BOOT_INIT);
    }
    if (PhaseResult r = FlashBootPartition(*images, at_rest); r.code) return r;
    if (PhaseResult r = UpdateFactoryAndFirmware(); r.code) return r;

    UPDTSetProgress(UPDT_STAGE_BOOT, 100);
    VLOG_ERR("==== Finish flash update ====");
    return kGoOn;
}
