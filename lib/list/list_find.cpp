/* VLIBCListFind: the first item equal to a string, searched by the list's order. */
#include <string.h>

#include "str_list_internal.h"
#include "vlibc_error.h"

extern "C" int VLIBCListFind(const StrList *list, const char *str)
{
    if (!list || !str || list->mode == LIST_SORTED_NOCASE) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (list->mode == LIST_SORTED) {
        int found = vexa::list::BinarySearch(list, str, 0, list->count - 1);
        if (found < 0) return -1;
        // Equal neighbours may precede the hit; the first one is the answer.
        while (found > 0 && strcmp(list->items[found - 1], str) == 0) --found;
        return found;
    }
    for (int i = 0; i < list->count; ++i) {
        if (list->items[i] == list->empty) continue;
        if (strcmp(list->items[i], str) == 0) return i;
    }
    return -1;
}
