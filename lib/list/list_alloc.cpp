/* VLIBCListAlloc: a new, empty string list in one block of a given size (512 bytes at least). */
#include <stdlib.h>

#include "str_list_internal.h"
#include "vlibc_error.h"

extern "C" StrList *VLIBCListAlloc(int size)
{
    if (size < 512) size = 512;
    auto *list = static_cast<StrList *>(malloc(static_cast<size_t>(size)));
    if (!list) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    list->size = size;
    list->mode = LIST_UNSORTED;
    vexa::list::ResetBlock(list);
    return list;
}
