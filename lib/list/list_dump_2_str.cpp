/* VLIBCListDumpToStr: a list's items joined by a separator into one buffer. */
#include <stdint.h>
#include <string.h>

#include "vlibc_error.h"
#include "vlibc_list.h"

extern "C" int VLIBCListDumpToStr(const StrList *list, const char *sep, char *buf, int buf_size)
{
    if (!list || !sep || !buf || buf_size <= 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        VLOG_ERR("Parameter error");
        return -1;
    }
    // Zeroing the whole buffer first is what terminates the result, since the copies below never
    // write a terminator; an empty list yields "" and 0.
    memset(buf, 0, static_cast<size_t>(buf_size));
    const size_t sep_len = strlen(sep);
    int64_t total = 0;
    char *out = buf;
    for (int i = 0; i < list->count; ++i) {
        const char *item = list->items[i];  // a gap item is the empty string
        const size_t item_len = strlen(item);
        total += static_cast<int64_t>(item_len) + (i > 0 ? static_cast<int64_t>(sep_len) : 0);
        // The >= test keeps one byte for that terminator. For example, items "ab" and "cd" with
        // sep "," give total 5, which fits buf_size 6 but fails at 5.
        if (total >= buf_size) {
            VLIBC_ERR_SET(ERR_DUMP_TOO_LONG);
            // The items copied so far stay in buf, still terminated.
            return -1;
        }
        if (i > 0 && sep_len) {
            memcpy(out, sep, sep_len);
            out += sep_len;
        }
        memcpy(out, item, item_len);
        out += item_len;
    }
    return static_cast<int>(total);
}
