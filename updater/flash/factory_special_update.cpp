/* The kernel, the ramdisk and the GRUB configuration copied onto the factory partition, as a
 * group update may ask for. */
#include <stdio.h>

#include "boot_hold.h"
#include "factory.h"
#include "factory_names.h"
#include "path_join.h"
#include "vexa_paths.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"

namespace {

/* The copies run detached from the program's terminal, environment and locks, but in the
 * patch folder, where the sources are. */
constexpr int kCopyFlags =
    PROC_RESET_PRIORITY | PROC_SETSID | PROC_CLEAN_ENV | PROC_CLOSE_LOCKS | PROC_NULL_STDIO;

/* One attempt under one hold of the partition; false at the first copy that fails, the later
 * ones not tried. */
bool CopyImages()
{
    BootHold factory(BootHold::Partition::kFactory);
    if (!factory.Acquire()) {
        VLOG_ERR("Failed to mount factory partition");
        return false;
    }
    char ramdisk[128], kernel[128], grub[128];
    vexa::PathJoin(ramdisk, sizeof(ramdisk), VEXA_PATH_BOOT_MOUNT, kFactoryRamdisk);
    vexa::PathJoin(kernel, sizeof(kernel), VEXA_PATH_BOOT_MOUNT, kFactoryKernel);
    snprintf(grub, sizeof(grub), "%s/%s%s", VEXA_PATH_BOOT_MOUNT, kFactoryEfiDir, kFactoryGrubConf);
    const struct {
        const char *source;
        const char *target;
    } copies[] = {{kFactoryRamdisk, ramdisk}, {kFactoryKernel, kernel}, {kFactoryGrubConf, grub}};
    for (const auto &copy : copies) {
        if (VLIBCExecl(VEXA_PATH_CP, kCopyFlags, "-af", copy.source, copy.target, (char *)nullptr) != 0) {
            VLOG_ERR("Failed to update %s on vexaboot1", copy.source);
            return false;
        }
    }
    return true;
}

}  // namespace

int FactorySpecialUpdate(void)
{
    for (int attempt = 0; attempt < kFactoryAttempts; ++attempt) {
        if (CopyImages()) return 0;
        VLOG(LOG_INFO, "failed to specially update factory partition, retry %d", attempt);
    }
    return -1;
}
