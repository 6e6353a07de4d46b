#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "raii.h"
#include "vexa_fs.h"
#include "vlibc_error.h"

namespace {

bool IsDir(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int VEXAFSMkdirP(const char *szPath, const char **pszEnd, int replace_non_dir, uid_t uid,
                 gid_t gid, int mode)
{
    if (pszEnd) *pszEnd = szPath;
    if (!szPath) {
        VLOG_ERR("Invaild Argument (%s)=[%d]\n", "((void *)0) != szPath", 0);
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!*szPath) {
        VLOG_ERR("Invaild Argument (%s)=[%d]\n", "0 != *szPath", 0);
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::UniqueMalloc<char> copy(strdup(szPath));
    if (!copy) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }

    mode_t dir_mode = 0777;
    bool umask_set = false;
    mode_t old_umask = 0;
    if (mode != -1) {
        dir_mode = static_cast<mode_t>(mode) & 07777;
        old_umask = umask(0);
        umask_set = true;
    }
    /* Callers look at errno after a failure: restoring the umask must not disturb it. */
    vexa::ScopeGuard restore_umask([&] {
        if (umask_set) {
            int saved = errno;
            umask(old_umask);
            errno = saved;
        }
    });
    const bool set_owner = uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1);
    if (uid == static_cast<uid_t>(-1) && set_owner) uid = geteuid();
    if (gid == static_cast<gid_t>(-1) && set_owner) gid = getegid();

    char *s = copy.get();
    const size_t len = strlen(s);
    size_t i = 0;
    size_t failed_at = len;
    int result = 0;
    while (result == 0) {
        while (i < len && s[i] == '/') ++i;
        if (i == len) break;
        size_t j = i;
        while (j < len && s[j] != '/') ++j;
        size_t k = j;
        while (k < len && s[k] == '/') ++k;
        const bool last = k == len;

        const char saved = s[j];
        s[j] = '\0';
        struct stat st;
        bool create = true;
        if (stat(s, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                create = false;
            } else if (replace_non_dir) {
                unlink(s); /* a failure shows up as the mkdir's EEXIST below */
            } else {
                VLIBC_ERR_SET(last ? ERR_EXISTS_NOT_DIR : ERR_NOT_DIR);
                errno = last ? EEXIST : ENOTDIR;
                result = -1;
                create = false;
            }
        }
        if (create) {
            if (mkdir(s, dir_mode) == 0) {
                /* The fresh directory is owned as asked; a link put in its place is not followed. */
                if (set_owner) (void)lchown(s, uid, gid);
            } else {
                const int err = errno;
                if (!(err == EEXIST && IsDir(s))) {
                    VLIBC_ERR_SET(ERR_MKDIR_FAILED);
                    result = -1;
                }
                errno = err;
            }
        }
        s[j] = saved;
        if (result != 0) failed_at = j;
        i = j;
    }
    if (pszEnd) *pszEnd = szPath + failed_at;
    return result;
}
