/* The patch folder: found once from the program's own path, entered by its absolute path.
 * The run layer, which fills the run state, passes it; the phases read the process-wide one. */
#ifndef UPDT_PATCH_DIR_H
#define UPDT_PATCH_DIR_H

#include "phase_result.h"
#include "run_state.h"

/* Enters the patch folder: the directory of the program's own path (the update volume's
 * "upd@te" for a bare name), and stores its absolute path in opts->patch_dir. */
PhaseResult UPDTEnterPatchDir(RunOptions *opts);

/* Enters the patch folder again by the absolute path UPDTEnterPatchDir stored in the run state,
 * from wherever the process is. */
PhaseResult UPDTEnterStoredPatchDir(void);

#endif
