/* VEXABootFileRemove: one file off the boot partition. */
#include <string>

#include <sys/stat.h>

#include "boot_hold.h"
#include "boot_images.h"
#include "boot_paths.h"
#include "execute.h"
#include "shell_quote.h"
#include "vexa_paths.h"
#include "vlibc_error.h"

// Holds the boot partition through a BootHold, whose destructor releases it on every return below.
int VEXABootFileRemove(const char *file, BootOpen open)
{
    BootHold hold;
    int opened = -1;
    // With kChecked, AcquireChecked's result passes through unchanged (0, -1 or
    // VEXA_BOOT_UNREPAIRABLE); a failed plain Acquire leaves -1.
    if (open == BootOpen::kChecked)
        opened = hold.AcquireChecked();
    else if (hold.Acquire())
        opened = 0;
    if (opened == VEXA_BOOT_UNREPAIRABLE) {
        VLOG_ERR("fail to check boot partition " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return -1;
    }
    if (opened != 0) {
        VLOG_ERR("Failed to mount boot partition");
        return -1;
    }
    char path[kBootPathMax];
    if (!UPDTBootMountPath(path, sizeof(path), file)) return -1;
    struct stat st;
    // lstat does not follow a link, so a dangling link still counts as there and is removed; a
    // file lstat cannot see returns 0.
    if (lstat(path, &st) != 0) return 0;

    // Quoting keeps a name with spaces or quotes as one argument to rm.
    const std::string cmd = std::string(VEXA_PATH_RM) + " -f " + vexa::ShellQuote(path);
    const int status = UPDTShellExitCode(cmd.c_str());
    if (status == 0) return 0;
    VLOG_ERR("Failed to remove file:%s, Err[%d]", path, status);
    // The partition was opened: whatever went wrong, the answer stays positive.
    return status > 0 ? status : 1;
}
