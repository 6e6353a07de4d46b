/* FSInfoFree: gives back a record from FSInfoGet or FSInfoGetAll. */
#include <stdlib.h>

#include "vexa_fs.h"

void FSInfoFree(FS_INFO *pFSInfo) { free(pFSInfo); }
