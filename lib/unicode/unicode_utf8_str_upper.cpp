/* VLIBCUnicodeUTF8StrUpper: a UTF-8 text upper-cased by the Unicode rules. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ustring.h>

#include "unicode_internal.h"
#include "vlibc_error.h"
#include "vlibc_list.h"
#include "vlibc_unicode.h"

// Returns the byte length of src upper-cased, as snprintf does: dst gets the text only when it
// fits with its terminator, and an empty string otherwise; with dst_size 0, dst is never touched
// and may be null.
extern "C" int VLIBCUnicodeUTF8StrUpper(const char *src, char *dst, int dst_size)
{
    if (!src || dst_size < 0 || (dst_size > 0 && !dst)) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!*src) {
        if (dst_size != 0) *dst = '\0';
        return 0;
    }

    vexa::unicode::U16Text wide, upper;
    if (vexa::unicode::FromUtf8(src, &wide) < 0 || vexa::unicode::Upper(wide, &upper) < 0)
        return -1;

    // UTF-8 takes at most 3 bytes per UTF-16 unit, so 6 per unit leaves room to spare, and this
    // bound keeps 6 x len + 1 within int32_t.
    if (upper.len > (INT32_MAX - 1) / 6) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    const int32_t capacity = 6 * upper.len + 1;
    vexa::UniqueMalloc<char> utf8(static_cast<char *>(malloc(static_cast<size_t>(capacity))));
    if (!utf8) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8(utf8.get(), capacity, &len, upper.buf.get(), upper.len, &err);
    if (U_FAILURE(err)) {
        VLIBC_ERR_SET(ERR_UNICODE);
        return -1;
    }
    if (dst_size != 0) {
        // A text that does not fit gives an empty dst but still returns the full length: "straße"
        // upper-cases to "STRASSE" (7 bytes), so dst_size 7 gives "" and 7.
        if (len < dst_size)
            memcpy(dst, utf8.get(), static_cast<size_t>(len) + 1);
        else
            *dst = '\0';
    }
    return len;
}
