/* VLIBCFileLockTableCloseAll: every lock file of this thread let go, e.g. before an exec. */
#include <stdio.h>

#include "vlibc_file.h"

extern "C" int VLIBCFileLockTableCloseAll(void)
{
    VLIBCFileLock *table = VLIBCFileLockTableGet();
    if (!table) return -1;
    int result = 0;
    for (VLIBCFileLock *e = table; e->id != 0; ++e) {
        e->mode = 0;
        if (e->stream) {
            // The stream is gone even when fclose reports a failure.
            if (fclose(e->stream) != 0) result = -1;
            e->stream = nullptr;
        }
    }
    return result;
}
