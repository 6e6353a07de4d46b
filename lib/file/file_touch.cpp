/* VLIBCFileTouch: an empty marker file made, never through a planted link or FIFO. */
#include <fcntl.h>
#include <sys/stat.h>

#include "raii.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

extern "C" int VLIBCFileTouch(const char *path)
{
    if (!path) {
        VLOG_ERR("Bad parameters");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (VLIBCFileIsRegular(path)) return 0;
    // Markers live in world-writable folders: a planted link is not followed, a FIFO does
    // not block, and a file that appeared meanwhile is not truncated.
    vexa::UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        VLOG_ERR("file exist: %s, errno=%m", path);
        return -1;
    }
    return 0;
}
