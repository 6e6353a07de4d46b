/* VLIBCProcFgets: fgets retried when a signal interrupts the read. */
#include <errno.h>
#include <stdio.h>

#include "vlibc_error.h"
#include "vlibc_proc.h"

extern "C" char *VLIBCProcFgets(char *buf, int size, FILE *stream)
{
    const int saved_errno = errno;
    if (size <= 0 || !stream || !buf) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    char *r = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        errno = 0;
        r = fgets(buf, size, stream);
        if (r || errno != EINTR) break;
        // An interrupted read leaves the error indicator set; fgets would stop at it.
        clearerr(stream);
    }
    errno = saved_errno;
    return r;
}
