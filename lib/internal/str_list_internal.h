/* Layout helpers shared by the string list operations. */
#ifndef VEXA_STR_LIST_INTERNAL_H
#define VEXA_STR_LIST_INTERNAL_H

#include <stddef.h>

#include "vlibc_list.h"

namespace vexa::list {

/* Bytes before the item array. */
constexpr int kHeaderSize = static_cast<int>(offsetof(StrList, items));
/* Cost of one item pointer. */
constexpr int kItemSize = static_cast<int>(sizeof(char *));

inline char *BlockEnd(StrList *list) { return reinterpret_cast<char *>(list) + list->size; }

/* Makes an empty list of `size` bytes inside an allocated block; `mode` is kept by the caller. */
inline void ResetBlock(StrList *list)
{
    list->count = 0;
    list->free = list->size - kHeaderSize;
    list->top = BlockEnd(list);
    list->empty = BlockEnd(list) - 1;
    *list->empty = '\0';
}

/* Binary search of items lo..hi for key in the list's sort order: the index of an equal item,
 * or the complement of the insertion point (negative). A failed case-insensitive comparison
 * ends the search as a miss at the current lo. */
int BinarySearch(const StrList *list, const char *key, int lo, int hi);

}  // namespace vexa::list

#endif
