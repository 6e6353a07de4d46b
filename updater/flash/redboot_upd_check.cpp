/* VEXARedBootUpdCheckAndApply: the patch's own boot-loader script, when it brings one. */
#include <sys/stat.h>

#include <string>

#include "execute.h"
#include "flash_update.h"
#include "shell_quote.h"
#include "vexa_paths.h"
#include "vlibc_error.h"

namespace {

constexpr char kScript[] = "uboot_do_upd.sh";

}  // namespace

int VEXARedBootUpdCheckAndApply(void)
{
    struct stat st;
    if (stat(kScript, &st) != 0) {
        VLOG_ERR("%s(%d): Skip bootloader update, no %s exists", __func__, __LINE__, kScript);
        return 0;
    }
    // What the script decides is its own business: only a failure to run it counts.
    const std::string cmd = std::string(VEXA_PATH_SH) + " " + vexa::ShellQuote(kScript);
    if (UPDTShellExitCode(cmd.c_str()) < 0) {
        VLOG_ERR("%s(%d):Execute %s Error", __func__, __LINE__, cmd.c_str());
        return -1;
    }
    return 0;
}
