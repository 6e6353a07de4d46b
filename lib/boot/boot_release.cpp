/* VEXABootRelease: the install flag lowered and the semaphore given back, in that order. */
#include <syslog.h>

#include "boot_internal.h"
#include "vexa_boot.h"
#include "vexa_paths.h"
#include "vlibc_error.h"

extern "C" int VEXABootRelease(void)
{
    bool lowered = false;
    switch (vexa::boot::InstallFlagWrite('0')) {
    case vexa::boot::FlagWrite::kDone:
        lowered = true;
        break;
    case vexa::boot::FlagWrite::kOpenFailed:
        VLOG_BOOT_ERR("failed to open %s", VEXA_PATH_INSTALL_FLAG);
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        break;
    case vexa::boot::FlagWrite::kWriteFailed:
        VLOG_BOOT_ERR("failed to dec refcnt on %s", VEXA_PATH_INSTALL_FLAG);
        VLIBC_ERR_SET(ERR_WRITE_FAILED);
        break;
    }
    /* The semaphore goes back even when the count could not be lowered. */
    if (!VEXABootSemSignal()) syslog(LOG_ERR, "Signal fail");
    return lowered ? 1 : 0;
}
