/* VLIBCListClear: a list emptied in place, its whole block free again. */
#include "str_list_internal.h"

extern "C" void VLIBCListClear(StrList *list)
{
    if (!list) return;
    list->count = 0;
    list->top = vexa::list::BlockEnd(list);
    list->free = list->size - vexa::list::kHeaderSize;
}
