/* Layout helpers shared by the string list operations. */
#ifndef VEXA_STR_LIST_INTERNAL_H
#define VEXA_STR_LIST_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "vlibc_list.h"

namespace vexa::list {

/* Bytes before the item array. */
constexpr int kHeaderSize = static_cast<int>(offsetof(StrList, items));
/* Cost of one item pointer. */
constexpr int kItemSize = static_cast<int>(sizeof(char *));

inline char *BlockEnd(StrList *list) { return reinterpret_cast<char *>(list) + list->size; }
inline const char *BlockEnd(const StrList *list)
{
    return reinterpret_cast<const char *>(list) + list->size;
}

/* Makes an empty list of `size` bytes inside an allocated block; `mode` is kept by the caller. */
inline void ResetBlock(StrList *list)
{
    list->count = 0;
    list->free = list->size - kHeaderSize;
    list->top = BlockEnd(list);
    list->empty = BlockEnd(list) - 1;
    *list->empty = '\0';
}

/* Bytes that storing a string of len bytes at the list's top takes: the text and its
 * terminator, and one more for an empty string stored first. That one would land on the
 * shared empty byte (the block's last) and read as a gap item, so it goes one byte lower. */
inline int64_t StoredSize(const StrList *list, size_t len)
{
    return static_cast<int64_t>(len) + 1 + (len == 0 && list->top == BlockEnd(list) ? 1 : 0);
}

/* Copies str (len bytes and its terminator) below the top; space was made for it. */
inline char *StoreString(StrList *list, const char *str, size_t len)
{
    list->top -= StoredSize(list, len);
    memcpy(list->top, str, len + 1);
    return list->top;
}

/* Binary search of items lo..hi for key in the list's sort order: the index of an equal item,
 * or the complement of the insertion point (negative). A failed case-insensitive comparison
 * ends the search as a miss at the current lo. */
int BinarySearch(const StrList *list, const char *key, int lo, int hi);

}  // namespace vexa::list

#endif
