/* UPDTEnterPatchDir: the patch folder is where the program itself lies. */
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "fixed_text.h"
#include "path_join.h"
#include "run_state.h"
#include "update_codes.h"
#include "update_run.h"
#include "vlibc_error.h"

PhaseResult UPDTEnterPatchDir(RunOptions *opts)
{
    char dir[sizeof(opts->patch_dir)];
    UPDTCopyCut(dir, opts->self_path);
    // E.g. self_path "/vol1/upd@te/updater" gives "/vol1/upd@te", "/updater" gives "/", and a bare
    // "updater" gives the volume joined with "upd@te".
    char *slash = strrchr(dir, '/');
    if (!slash)
        vexa::PathJoin(dir, sizeof(dir), opts->volume, "upd@te");
    else if (slash == dir)
        dir[1] = '\0';  // started from the root folder itself
    else
        *slash = '\0';
    UPDTCopyCut(opts->patch_dir, dir);

    if (chdir(opts->patch_dir) != 0) {
        VLOG_ERR("fail to chdir, errno = %d, %s", errno, strerror(errno));
        return UPDTFail(UPDT_STAGE_ANALYSIS, UPDT_ERR_PATCH_DIR);
    }
    char cwd[PATH_MAX];
    // The resolved absolute path replaces the stored one, so a relative start such as "./updater"
    // ends as a full path; if getcwd fails, the unresolved path stays.
    if (getcwd(cwd, sizeof(cwd))) UPDTCopyCut(opts->patch_dir, cwd);
    return kGoOn;
}
