/* Steps of an update that this build does not carry yet: the PostgreSQL dump and the service
 * reason reset. A run that needs one of them is refused plainly with UPDT_ERR_NOT_AVAILABLE,
 * never reported as a success; once the flash phase has changed the boot partition, that
 * refusal rolls it back. */
#ifndef UPDT_PENDING_STEPS_H
#define UPDT_PENDING_STEPS_H

#include "update_run.h"

/* Logs and prints that `what` is not available in this build; returns the code. */
int UPDTRefuseUnavailable(const char *what);

/* The post-update action after the staging: only old systems need the database dump. */
PhaseResult UPDTRunPostActions(UpdateRun *run);
/* The failure ending's clean-up on build 7135. */
void UPDTResetServiceReason(void);

#endif
