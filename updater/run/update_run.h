/* The state of one update run, from its start to its ending. */
#ifndef UPDT_UPDATE_RUN_H
#define UPDT_UPDATE_RUN_H

#include "boot_images.h"
#include "patch_dir.h"
#include "phase_result.h"
#include "raii.h"
#include "root_decompression.h"
#include "run_state.h"
#include "version_info.h"

struct UpdateRun {
    vexa::UniqueFd saved_dir;   /* the directory current when the run began */
    bool flash_skipped = false; /* the patch holds "noflashupdate" */
    bool boot_written = false;  /* the flash phase put this run's images on the partition */
    bool boot_verified = false; /* and verified them against their list */
    PatchVersionInfo patch_info{};
    BootImageTable boot_images = kBootImageTemplate; /* filled by the flash phase */
    /* The root archive's decompression, from its start (during the flash phase's rest, or at
     * the staging step) until the archive takes its name; every ending stops it first. */
    RootDecompression decompression;
};

/* The update mode: applies the patch in the program's own folder. Returns the exit code. */
int UPDTRunUpdate(void);

/* Ends the run as result says (success when its code is 0) and returns the exit code. The
 * one place where the ending is chosen. */
int UPDTEndRun(UpdateRun *run, PhaseResult result);

#endif
