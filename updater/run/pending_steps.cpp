#include "pending_steps.h"

#include <stdio.h>

#include "update_codes.h"
#include "vlibc_error.h"

int UPDTRefuseUnavailable(const char *what)
{
    VLOG_ERR("%s is not available in this build", what);
    fprintf(stderr, "updater: %s is not available in this build\n", what);
    return UPDT_ERR_NOT_AVAILABLE;
}

/* A refusal after the flash phase is a failure after the flash: new boot images must not
 * stay without their root payload. */
PhaseResult UPDTRunStagingPhase(UpdateRun *)
{
    UPDTRefuseUnavailable("the staging of the root payload");
    return UPDTFailRollBack(UPDT_STAGE_STAGING, UPDT_ERR_NOT_AVAILABLE);
}

void UPDTRemoveStaged(void)
{
    // Nothing is staged while the staging is refused; its removal of the staged items
    // takes this place together with it.
}
