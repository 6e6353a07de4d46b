/* FSInfoGet: the mount record of one path, by way of FSInfoGetAll. */
#include <stdlib.h>

#include "vexa_fs.h"
#include "vlibc_error.h"
#include "vlibc_list.h"

// Finds the mount record of one path: the path is wrapped in a one-item list and passed to
// FSInfoGetAll, which reads the mount table.
int FSInfoGet(const char *szPath, FS_INFO **ppFSInfo)
{
    if (!szPath || !ppFSInfo) {
        VLOG_ERR("bad parameter");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *ppFSInfo = nullptr;
    StrList *paths = VLIBCListAlloc(1024);
    if (!paths) return -1;
    if (VLIBCListInsert(&paths, szPath) < 0) {
        VLIBCListFree(paths);
        return -1;
    }
    FS_INFO **records = nullptr;
    int found = FSInfoGetAll(paths, &records);
    VLIBCListFree(paths);
    // When FSInfoGetAll fails it leaves records null and returns -1, and that -1 is passed on with
    // *ppFSInfo still null.
    if (!records) {
        VLOG_ERR("FSInfoGetAll(): rgpFSInfo is NULL");
        return found;
    }
    *ppFSInfo = records[0];
    free(records);
    return found;
}
