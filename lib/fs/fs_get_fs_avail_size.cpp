/* VLIBCFSGetFSAvailSize: the bytes left for unprivileged use on a path's file system. */
#include <sys/vfs.h>

#include "vexa_fs.h"
#include "vlibc_error.h"

uint64_t VLIBCFSGetFSAvailSize(const char *szPath)
{
    if (!szPath) {
        syslog(LOG_ERR, "%s(%d)bad parameter", __FILE__, __LINE__);
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    struct statfs st;
    if (statfs(szPath, &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
}
