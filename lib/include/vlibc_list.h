/* String lists in one heap block. */
#ifndef VLIBC_LIST_H
#define VLIBC_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LIST_UNSORTED = 0,
    LIST_SORTED = 1,
    LIST_SORTED_NOCASE = 0x10,
};

/* Header, then the item pointers growing up, the strings growing down from the end. */
typedef struct StrList {
    int32_t size;
    int32_t count;
    int32_t free;
    int32_t mode;
    char *top;
    char *empty;
    char *items[];
} StrList;

/* Items and strings stay valid until the block moves (an insert that grows it), is cleared
 * or freed. The insert operations update the caller's variable when the block moves. */
StrList *VLIBCListAlloc(int size);
void VLIBCListFree(StrList *list);
int VLIBCListInsert(StrList **plist, const char *str);
int VLIBCListInsertAt(StrList **plist, int index, const char *str);
int VLIBCListPrepend(StrList **plist, const char *str);
const char *VLIBCListGet(const StrList *list, int index);
int VLIBCListFind(const StrList *list, const char *str);
char *VLIBCListRemove(StrList *list, int index);
char *VLIBCListRemoveFirst(StrList *list);
char *VLIBCListRemoveLast(StrList *list);
void VLIBCListClear(StrList *list);
int VLIBCListDumpToStr(const StrList *list, const char *sep, char *buf, int buf_size);
StrList *VLIBCListExpand(StrList *list);


#ifdef __cplusplus
}
#endif

#endif
