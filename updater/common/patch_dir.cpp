/* UPDTEnterPatchDir: the patch folder is where the program itself lies. */
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "fixed_text.h"
#include "path_join.h"
#include "run_state.h"
#include "update_codes.h"
#include "patch_dir.h"
#include "vlibc_error.h"

namespace {

/* The patch folder is used whole or not at all: cut to fit, it would be another folder. */
PhaseResult PatchDirTooLong()
{
    VLOG_ERR("fail to chdir, errno = %d, %s", ENAMETOOLONG, strerror(ENAMETOOLONG));
    return UPDTFail(UPDT_STAGE_ANALYSIS, UPDT_ERR_PATCH_DIR);
}

PhaseResult EnterDir(const char *dir)
{
    if (chdir(dir) == 0) return kGoOn;
    VLOG_ERR("fail to chdir, errno = %d, %s", errno, strerror(errno));
    return UPDTFail(UPDT_STAGE_ANALYSIS, UPDT_ERR_PATCH_DIR);
}

}  // namespace

PhaseResult UPDTEnterPatchDir(RunOptions *opts)
{
    const char *word = opts->self_path ? opts->self_path : "";
    const char *slash = strrchr(word, '/');
    if (!slash) {
        if (!vexa::PathJoin(opts->patch_dir, sizeof(opts->patch_dir), opts->volume, "upd@te"))
            return PatchDirTooLong();
    } else {
        // Started from the root folder itself, the folder is "/".
        const size_t len = slash == word ? 1 : static_cast<size_t>(slash - word);
        if (len >= sizeof(opts->patch_dir)) return PatchDirTooLong();
        memcpy(opts->patch_dir, word, len);
        opts->patch_dir[len] = '\0';
    }

    if (PhaseResult r = EnterDir(opts->patch_dir); r.code) return r;
    // Later steps name the patch's files by this absolute path, and enter the folder by it:
    // the relative path the program was started by names nothing from inside the folder.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) {
        VLOG_ERR("fail to chdir, errno = %d, %s", errno, strerror(errno));
        return UPDTFail(UPDT_STAGE_ANALYSIS, UPDT_ERR_PATCH_DIR);
    }
    if (strlen(cwd) >= sizeof(opts->patch_dir)) return PatchDirTooLong();
    UPDTCopyCut(opts->patch_dir, cwd);
    return kGoOn;
}

PhaseResult UPDTEnterStoredPatchDir(void)
{
    return EnterDir(g_run_options.patch_dir);
}
