/* The state of one update run and the outcome of each of its phases. */
#ifndef UPDT_UPDATE_RUN_H
#define UPDT_UPDATE_RUN_H

#include "boot_images.h"
#include "raii.h"
#include "run_state.h"
#include "version_info.h"

struct UpdateRun {
    vexa::UniqueFd saved_dir;   /* the directory current when the run began */
    bool flash_skipped = false; /* the patch holds "noflashupdate" */
    PatchVersionInfo patch_info{};
    BootImageTable boot_images = kBootImageTemplate; /* filled by the flash phase */
};

/* Go on (code 0), or end the run with a stage letter and an error code. */
struct PhaseResult {
    char letter;
    int code;
    bool roll_back; /* the ending restores the boot images and removes the backup folder */
};

inline constexpr PhaseResult kGoOn{0, 0, false};

inline constexpr PhaseResult UPDTFail(char letter, int code) { return {letter, code, false}; }
inline constexpr PhaseResult UPDTFailRollBack(char letter, int code)
{
    return {letter, code, true};
}

/* Enters the patch folder: the directory of the program's own path (the update volume's
 * "upd@te" for a bare name), and stores its absolute path in opts->patch_dir. */
PhaseResult UPDTEnterPatchDir(RunOptions *opts);

/* Enters the patch folder again by the absolute path UPDTEnterPatchDir stored, from wherever the
 * process is. */
PhaseResult UPDTEnterStoredPatchDir(const RunOptions *opts);

/* The update mode: applies the patch in the program's own folder. Returns the exit code. */
int UPDTRunUpdate(void);

/* Ends the run as result says (success when its code is 0) and returns the exit code. The
 * one place where the ending is chosen. */
int UPDTEndRun(UpdateRun *run, PhaseResult result);

#endif
