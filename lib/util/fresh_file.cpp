/* A scratch file made anew, whatever lay at its name before. */
#include "fresh_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace vexa {

UniqueFd CreateFreshFile(const char *path, mode_t mode)
{
    if (!path) {
        errno = EINVAL;
        return UniqueFd();
    }
    if (unlink(path) != 0 && errno != ENOENT) return UniqueFd();
    return UniqueFd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

}  // namespace vexa
