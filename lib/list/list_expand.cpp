/* VLIBCListExpand: a full list moved to a block twice the size. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "str_list_internal.h"
#include "vlibc_error.h"

extern "C" StrList *VLIBCListExpand(StrList *list)
{
    if (!list) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    // The size field is 32-bit: a block that cannot double is as good as out of memory.
    if (list->size > INT32_MAX / 2) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const int new_size = list->size * 2;
    auto *grown = static_cast<StrList *>(malloc(static_cast<size_t>(new_size)));
    if (!grown) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    grown->size = new_size;
    grown->mode = list->mode;
    vexa::list::ResetBlock(grown);
    grown->count = list->count;
    // Only live items are copied, so growth also drops the bytes of removed strings.
    for (int i = 0; i < list->count; ++i) {
        if (list->items[i] == list->empty) {
            grown->items[i] = grown->empty;
            grown->free -= vexa::list::kItemSize;
            continue;
        }
        const size_t len = strlen(list->items[i]);
        const int64_t stored = vexa::list::StoredSize(grown, len);
        grown->items[i] = vexa::list::StoreString(grown, list->items[i], len);
        grown->free -= static_cast<int>(stored) + vexa::list::kItemSize;
    }
    free(list);
    return grown;
}
