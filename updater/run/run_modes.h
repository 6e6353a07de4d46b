/* The run modes other than the update itself, and the choice among them. */
#ifndef UPDT_RUN_MODES_H
#define UPDT_RUN_MODES_H

#include "run_state.h"

/* Chooses exactly one mode from the parsed run state and returns its exit code. */
int UPDTDispatch(RunOptions *opts);

/* -b and -f: enter patch_dir, then the firmware or factory update. */
int UPDTRunBiosMode(const RunOptions *opts);
int UPDTRunFactoryMode(const RunOptions *opts);

/* -d (network install only): may the patch in volume go over the system on the disk? */
int UPDTRunCheckDisk(const RunOptions *opts);
/* -a: does the recovery copy below recover_root verify? */
int UPDTRunCheckRecover(const RunOptions *opts);

#endif
