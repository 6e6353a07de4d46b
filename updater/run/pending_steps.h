/* Steps of an update that this build does not carry yet: the flash phase of the boot
 * device, the root payload staging, the PostgreSQL dump and the service reason reset, and
 * the roll back of the boot images. A run that needs one of them is refused plainly with
 * UPDT_ERR_NOT_AVAILABLE, never reported as a success. */
#ifndef UPDT_PENDING_STEPS_H
#define UPDT_PENDING_STEPS_H

#include "update_run.h"

/* Logs and prints that `what` is not available in this build; returns the code. */
int UPDTRefuseUnavailable(const char *what);

PhaseResult UPDTRunFlashPhase(UpdateRun *run);
PhaseResult UPDTRunStagingPhase(UpdateRun *run);
/* The post-update action after the staging: only old systems need the database dump. */
PhaseResult UPDTRunPostActions(UpdateRun *run);
/* Restores the boot images from the backup folder; false when the boot partition cannot
 * be opened (the backup folder then stays). */
bool UPDTRollBackBootImages(UpdateRun *run);
/* The failure ending's clean-up on build 7135. */
void UPDTResetServiceReason(void);

#endif
