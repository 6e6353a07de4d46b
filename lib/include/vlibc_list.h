/* String lists in one heap block, and Unicode-aware comparison and upper-casing. */
#ifndef VLIBC_LIST_H
#define VLIBC_LIST_H

#include <stdint.h>
#include <unicode/utypes.h>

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

int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);
int VLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **dst, int capacity);
int VLIBCUnicodeUTF8StrUpper(const char *src, char *dst, int dst_size);

#ifdef __cplusplus
}
#endif

#endif
