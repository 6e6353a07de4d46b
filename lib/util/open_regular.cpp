/* A regular file opened for reading, never through a link or a planted FIFO. */
#include "open_regular.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace vexa {

UniqueFile OpenRegularNoFollow(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return {};
    }
    UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return {};
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return {};
    }
    UniqueFile in(fdopen(fd.get(), "r"));
    if (in) fd.release();
    return in;
}

}  // namespace vexa
