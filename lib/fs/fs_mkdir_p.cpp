/* VEXAFSMkdirP: every missing folder along a path, with the owner and mode asked for. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "raii.h"
#include "vexa_fs.h"
#include "vlibc_error.h"

namespace {

/* How each missing folder along the path is made. */
struct MkdirOptions {
    bool replace_non_dir;
    bool set_owner;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

bool IsDir(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathArgumentValid(const char *szPath)
{
    if (!szPath) {
        VLOG_ERR("Invaild Argument (%s)=[%d]\n", "((void *)0) != szPath", 0);
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    if (!*szPath) {
        VLOG_ERR("Invaild Argument (%s)=[%d]\n", "0 != *szPath", 0);
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

/* An owner given on one side only keeps the caller's own id on the other. */
MkdirOptions ResolveOptions(int replace_non_dir, uid_t uid, gid_t gid, int mode)
{
    const bool set_owner = uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1);
    if (uid == static_cast<uid_t>(-1) && set_owner) uid = geteuid();
    if (gid == static_cast<gid_t>(-1) && set_owner) gid = getegid();
    const mode_t dir_mode = mode != -1 ? static_cast<mode_t>(mode) & 07777 : 0777;
    return MkdirOptions{replace_non_dir != 0, set_owner, uid, gid, dir_mode};
}

/* Makes the folder PATH unless it is one already; LAST tells the path's final component. */
int MakeOneDir(const char *path, bool last, const MkdirOptions &opts)
{
    struct stat st;
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        if (!opts.replace_non_dir) {
            VLIBC_ERR_SET(last ? ERR_EXISTS_NOT_DIR : ERR_NOT_DIR);
            errno = last ? EEXIST : ENOTDIR;
            return -1;
        }
        unlink(path); /* a failure shows up as the mkdir's EEXIST below */
    }
    if (mkdir(path, opts.mode) == 0) {
        /* The fresh directory is owned as asked; a link put in its place is not followed. */
        if (opts.set_owner) (void)lchown(path, opts.uid, opts.gid);
        return 0;
    }
    const int err = errno;
    int result = 0;
    if (!(err == EEXIST && IsDir(path))) {
        VLIBC_ERR_SET(ERR_MKDIR_FAILED);
        result = -1;
    }
    errno = err;
    return result;
}

/* Makes each folder along PATH from the top down, cutting PATH in place after each component
 * and restoring it. On failure returns -1 with *failed_at the end of that component. */
int MakeEachDir(char *path, const MkdirOptions &opts, size_t *failed_at)
{
    const size_t len = strlen(path);
    size_t i = 0;
    for (;;) {
        while (i < len && path[i] == '/') ++i;
        if (i == len) return 0;
        size_t j = i;
        while (j < len && path[j] != '/') ++j;
        size_t k = j;
        while (k < len && path[k] == '/') ++k;

        const char saved = path[j];
        path[j] = '\0';
        const int result = MakeOneDir(path, k == len, opts);
        path[j] = saved;
        if (result != 0) {
            *failed_at = j;
            return -1;
        }
        i = j;
    }
}

}  // namespace

int VEXAFSMkdirP(const char *szPath, const char **pszEnd, int replace_non_dir, uid_t uid,
                 gid_t gid, int mode)
{
    if (pszEnd) *pszEnd = szPath;
    if (!PathArgumentValid(szPath)) return -1;
    vexa::UniqueMalloc<char> copy(strdup(szPath));
    if (!copy) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    const MkdirOptions opts = ResolveOptions(replace_non_dir, uid, gid, mode);

    /* An explicit mode is given exactly: no umask meanwhile. */
    const bool umask_set = mode != -1;
    const mode_t old_umask = umask_set ? umask(0) : 0;
    /* Callers look at errno after a failure: restoring the umask must not disturb it. */
    vexa::ScopeGuard restore_umask([&] {
        if (umask_set) {
            int saved = errno;
            umask(old_umask);
            errno = saved;
        }
    });

    size_t failed_at = strlen(szPath);
    const int result = MakeEachDir(copy.get(), opts, &failed_at);
    if (pszEnd) *pszEnd = szPath + failed_at;
    return result;
}
