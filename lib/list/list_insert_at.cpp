/* VLIBCListInsertAt: a string copied into the list at an index, growing it as needed. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "raii.h"
#include "str_list_internal.h"
#include "vlibc_error.h"

using vexa::list::kHeaderSize;
using vexa::list::kItemSize;

extern "C" int VLIBCListInsertAt(StrList **plist, int index, const char *str)
{
    if (!plist || !*plist || !str || index < 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    StrList *list = *plist;
    const size_t len = strlen(str);

    int pos = index;
    if (list->mode == LIST_SORTED || list->mode == LIST_SORTED_NOCASE) {
        const int found = vexa::list::BinarySearch(list, str, 0, list->count - 1);
        pos = found < 0 ? ~found : found;
    }

    // Wide arithmetic: a long string or a far index must not wrap the 32-bit fields.
    const int64_t pointers = pos <= list->count ? kItemSize
                             : static_cast<int64_t>(kItemSize) * (static_cast<int64_t>(pos) - list->count + 1);
    // Growth moves the top, and with it what an empty string costs.
    auto needed_in = [&](const StrList *l) { return vexa::list::StoredSize(l, len) + pointers; };
    int64_t needed = needed_in(list);
    if (needed > INT32_MAX - kHeaderSize) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }

    // A string taken from this very list dies with the old block when the list grows.
    vexa::UniqueMalloc<char> own_copy;
    if (list->free < needed) {
        const char *base = reinterpret_cast<const char *>(list);
        if (str >= base && str < base + list->size) {
            own_copy.reset(strdup(str));
            if (!own_copy) {
                VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
            str = own_copy.get();
        }
    }
    while (list->free < (needed = needed_in(list))) {
        StrList *grown = VLIBCListExpand(list);
        if (!grown) {
            VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        list = grown;
        *plist = list;
    }

    char *stored = vexa::list::StoreString(list, str, len);

    if (pos < list->count) {
        memmove(&list->items[pos + 1], &list->items[pos],
                static_cast<size_t>(list->count - pos) * sizeof(char *));
        list->count += 1;
    } else {
        for (int i = list->count; i < pos; ++i) list->items[i] = list->empty;
        list->count = pos + 1;
    }
    list->items[pos] = stored;
    list->free -= static_cast<int>(needed);
    return pos;
}
