/* VLIBCListGet: one item of a list by its index. */
#include "vlibc_error.h"
#include "vlibc_list.h"

extern "C" const char *VLIBCListGet(const StrList *list, int index)
{
    if (!list || index < 0 || index >= list->count) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    return list->items[index];
}
