/* UPDTDisableNcq: the system's NCQ script run on a network install, where it has one. */
#include <sys/stat.h>

#include <string>

#include "execute.h"
#include "post_actions.h"
#include "shell_quote.h"
#include "vexa_paths.h"
#include "vlibc_error.h"

void UPDTDisableNcq(void)
{
    struct stat st;
    if (stat(VEXA_PATH_NCQ_SCRIPT, &st) != 0) return;
    // Its failure is the system's business: only success is worth a line.
    if (UPDTShellExitCode(vexa::ShellQuote(VEXA_PATH_NCQ_SCRIPT).c_str()) == 0)
        VLOG_ERR("Disable NCQ done");
}
