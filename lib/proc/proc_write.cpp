/* VLIBCProcWrite: write retried when a signal interrupts it. */
#include <errno.h>
#include <unistd.h>

#include "vlibc_error.h"
#include "vlibc_proc.h"

extern "C" ssize_t VLIBCProcWrite(int fd, const void *data, size_t count)
{
    const int saved_errno = errno;
    if (!data || count == 0 || fd < 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    ssize_t r = -1;
    // Retried only when a signal interrupted the call before anything was written; a short count
    // is returned as is, not continued.
    for (int attempt = 0; attempt < 3; ++attempt) {
        errno = 0;
        r = write(fd, data, count);
        if (r >= 0 || errno != EINTR) break;
    }
    // The caller's errno comes back even after a failure.
    errno = saved_errno;
    return r;
}
