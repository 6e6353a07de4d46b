/* Steps of an update that this build does not carry yet: the root payload staging and the
 * removal of what it stages. A run that
 * needs one of them is refused plainly with UPDT_ERR_NOT_AVAILABLE, never reported as a
 * success; once the flash phase has changed the boot partition, that refusal rolls it back. */
#ifndef UPDT_PENDING_STEPS_H
#define UPDT_PENDING_STEPS_H

#include "update_run.h"

/* Logs and prints that `what` is not available in this build; returns the code. */
int UPDTRefuseUnavailable(const char *what);

PhaseResult UPDTRunStagingPhase(UpdateRun *run);
/* Removes the staged payload from the update volume (the roll back's last step). */
void UPDTRemoveStaged(void);
#endif
