/* The run modes other than the update itself (BIOS, factory, checks, hooks) and the choice. */
#include "run_modes.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "eligibility.h"
#include "factory.h"
#include "firmware.h"
#include "hooks.h"
#include "path_exists.h"
#include "post_actions.h"
#include "raii.h"
#include "recovery_check.h"
#include "report.h"
#include "root_mount.h"
#include "update_codes.h"
#include "update_run.h"
#include "version_info.h"
#include "vlibc_error.h"
#include "vexa_paths.h"

namespace {


// Logs errno on failure, so callers only map false to their own exit code.
bool EnterDir(const char *dir)
{
    if (chdir(dir) == 0) return true;
    VLOG_ERR("fail to chdir, errno = %d, %s", errno, strerror(errno));
    return false;
}

}  // namespace

int UPDTRunBiosMode(const RunOptions *opts)
{
    if (!EnterDir(opts->patch_dir)) return UPDT_ERR_PATCH_DIR;
    // Only -1 from BiosUpgrade counts as a failure, and it is reported as UPDT_ERR_BOOT_DEVICE.
    if (BiosUpgrade() == -1) {
        VLOG_ERR("fail to upgrade BIOS");
        return UPDT_ERR_BOOT_DEVICE;
    }
    return UPDT_OK;
}

int UPDTRunFactoryMode(const RunOptions *opts)
{
    if (!EnterDir(opts->patch_dir)) return UPDT_ERR_PATCH_DIR;
    return FactoryUpdate();
}

int UPDTRunCheckRecover(const RunOptions *opts)
{
    return UPDTCheckRecoverPatch(opts->recover_root);
}

int UPDTRunCheckDisk(const RunOptions *opts)
{
    // Whatever the outcome, the disk's root does not stay mounted.
    vexa::ScopeGuard unmount([] { UPDTUmount(VEXA_PATH_TMP_ROOT); });
    if (UPDTMountSystemRoot() != 0) {
        VLOG_ERR("fail to mount root partition at %s", VEXA_PATH_TMP_ROOT);
        return UPDT_ERR_MOUNT_ROOT;
    }
    SystemVersionInfo sys{};
    int err = 0;
    // A disk without a readable system takes any patch.
    if (GetSystemVersionInfo(VEXA_PATH_TMP_ROOT, &sys, &err) != 0) return UPDT_OK;
    PatchVersionInfo patch{};
    if (GetPatchVersionInfo(opts->volume, &patch, &err) != 0) return err;
    // A network install skips the path checks, and the same build as the installed one is
    // accepted.
    if (CheckUpgradeVersion(&sys, &patch, opts->network_install ? kSkipPathChecks : kCheckPaths, kAllowSameBuild, &err) != 0) return err;
    return UPDT_OK;
}

int UPDTDispatch(RunOptions *opts)
{
    // A missing initrd at VEXA_PATH_INITRD marks the run as a network install; the flag is stored
    // so the disk check and the update's analysis read it.
    opts->network_install = !UPDTPathExists(VEXA_PATH_INITRD);
    if (opts->network_install) {
        UPDTDisableNcq();
        // Here -d wins over -a, and either wins over the update; the report and hook flags are
        // ignored on this branch.
        if (opts->check_disk) return UPDTRunCheckDisk(opts);
        if (opts->check_recover) return UPDTRunCheckRecover(opts);
        return UPDTRunUpdate();
    }
    if (opts->check_disk) {
        // -d is refused outside a network install; the -1 becomes exit code 255 through main's
        // mask with 0xff.
        VLOG_ERR("Bad parameters: is network install: %d", 0);
        return -1;
    }
    if (opts->check_recover) return UPDTRunCheckRecover(opts);
    // The remaining flags are checked in this fixed order, so -p given with -k pre runs only the
    // soft check.
    if (opts->report_mode) return RunSoftCheck();
    if (opts->hook_pre) return RunVersionHooks(kRunPreHooks);
    if (opts->hook_post) return RunVersionHooks(kRunPostHooks);
    return UPDTRunUpdate();
}
