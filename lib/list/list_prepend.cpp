/* VLIBCListPrepend: a string added at the front, or at its place in a sorted list. */
#include "vlibc_error.h"
#include "vlibc_list.h"

extern "C" int VLIBCListPrepend(StrList **plist, const char *str)
{
    if (!plist || !*plist || !str) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return VLIBCListInsertAt(plist, 0, str);
}
