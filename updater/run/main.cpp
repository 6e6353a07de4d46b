/* Entry point: start-up, the command line, and the one mode that the run asks for. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "fixed_text.h"
#include "command_line.h"
#include "status_files.h"
#include "run_modes.h"
#include "run_state.h"
#include "update_codes.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_capability.h"
#include "vexa_paths.h"

namespace {

/* A caller (a web server, a service manager) may start us with SIGCHLD ignored, which an exec
 * keeps: the kernel would then reap every child before its status is read, and a failing
 * command would pass for a successful one. */
void RestoreChildSignal()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
}

}  // namespace

int main(int argc, char *argv[])
{
    RestoreChildSignal();
    RunOptions &opts = g_run_options;
    memset(&opts, 0, sizeof(opts));
    opts.emmc_boot = VLIBCInfoKeyIsYes("support_emmc_boot") == 1;
    VLOG_ERR("Start of the updater...");
    UPDTWriteUpdateLog(UPDT_LOG_START);
    UPDTCopyCut(opts.volume, VEXA_PATH_DEFAULT_VOLUME);
    UPDTCopyCut(opts.lang, "enu");
    if (argc > 0) opts.self_path = argv[0];

    switch (UPDTParseOptions(argc, argv, &opts)) {
    case OptionsResult::kHelp:
        UPDTPrintUsage(stdout);
        return 0;
    case OptionsResult::kBadOption:
        UPDTSetProgress(UPDT_STAGE_ANALYSIS, -UPDT_ERR_BAD_OPTION);
        return 255;
    case OptionsResult::kBios:
        return UPDTRunBiosMode(&opts);
    case OptionsResult::kFactory:
        return UPDTRunFactoryMode(&opts);
    case OptionsResult::kDispatch:
        break;
    }
    return UPDTDispatch(&opts) & 0xff;
}
