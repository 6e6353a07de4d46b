/* VLIBCErrorLogSet: one line appended to a log file, a full disk reported as a failure. */
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "raii.h"
#include "vlibc_error.h"

extern "C" int VLIBCErrorLogSet(const char *path, const char *text)
{
    if (!path || !text) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::UniqueFile f(fopen(path, "a+"));
    if (!f) {
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    if (fprintf(f.get(), "%s", text) < 0 || fputs("\n", f.get()) == EOF) {
        VLIBC_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    // A full disk refuses the line only when the stream is flushed or closed. A file with
    // nothing to sync (a device, a FIFO) has taken it all the same.
    const bool flushed = fflush(f.get()) == 0;
    const bool synced = fsync(fileno(f.get())) == 0 || errno == EINVAL || errno == EROFS;
    const bool closed = fclose(f.release()) == 0;
    if (!flushed || !synced || !closed) {
        VLIBC_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
