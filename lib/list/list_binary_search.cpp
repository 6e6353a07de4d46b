/* The binary search that sorted lists use to find and to place a string. */
#include <string.h>

#include "str_list_internal.h"
#include "vlibc_unicode.h"

namespace vexa::list {

int BinarySearch(const StrList *list, const char *key, int lo, int hi)
{
    if (list->count == 0) return -1;
    const bool nocase = list->mode == LIST_SORTED_NOCASE;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        int cmp = nocase ? VLIBCUnicodeUTF8StrCaseCmp(key, list->items[mid])
                         : strcmp(key, list->items[mid]);
        if (cmp == -2 && nocase) break;
        if (cmp == 0) return mid;
        if (cmp < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return ~lo;
}

}  // namespace vexa::list
