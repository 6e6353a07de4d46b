/* VLIBCUnicodeUTF16StrUpper: a UTF-16 text upper-cased, the buffer grown when needed. */
#include <stdlib.h>
#include <unicode/ustring.h>

#include "vlibc_error.h"
#include "vlibc_list.h"
#include "vlibc_unicode.h"

extern "C" int VLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **dst, int capacity)
{
    if (!src || !dst || !*dst || capacity <= 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = u_strToUpper(*dst, capacity, src, -1, "", &err);
    if (U_SUCCESS(err)) return len;  // a warning (no room for the terminator) counts as success
    if (len < capacity) {
        VLIBC_ERR_SET(ERR_UNICODE);
        return -1;
    }
    auto *grown = static_cast<UChar *>(
        realloc(*dst, sizeof(UChar) * (static_cast<size_t>(len) + 1)));
    if (!grown) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    *dst = grown;
    err = U_ZERO_ERROR;
    len = u_strToUpper(*dst, len + 1, src, -1, "", &err);
    if (U_FAILURE(err)) {
        VLIBC_ERR_SET(ERR_UNICODE);
        return -1;
    }
    return len;
}
