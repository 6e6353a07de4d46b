/* VLIBCListRemove: one item taken out of a list by its index. */
#include <string.h>

#include "str_list_internal.h"
#include "vlibc_error.h"

extern "C" char *VLIBCListRemove(StrList *list, int index)
{
    if (!list || index < 0 || index >= list->count || list->count == 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    char *str = list->items[index];
    memmove(&list->items[index], &list->items[index + 1],
            static_cast<size_t>(list->count - index - 1) * sizeof(char *));
    list->count -= 1;
    // The string's bytes stay where they are until the block is packed or cleared.
    list->free += vexa::list::kItemSize;
    return str;
}
