/* VLIBCListRemoveFirst: the first item taken out of a list. */
#include "vlibc_error.h"
#include "vlibc_list.h"

extern "C" char *VLIBCListRemoveFirst(StrList *list)
{
    if (!list) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    return VLIBCListRemove(list, 0);
}
