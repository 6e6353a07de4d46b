/* UTF-8 into UTF-16 and upper case, for the case-blind operations. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ustring.h>

#include "unicode_internal.h"
#include "vlibc_error.h"
#include "vlibc_list.h"
#include "vlibc_unicode.h"

namespace vexa::unicode {

// Sizes the buffer at 2 x bytes + 1 units, more than u_strFromUTF8 can need, since each byte
// yields at most one unit; out->len gets the number of units written.
int FromUtf8(const char *src, U16Text *out)
{
    const size_t len = strlen(src);
    // Keeps 2 x len + 1 within int32_t, the length type that ICU takes.
    if (len > (INT32_MAX - 1) / 2) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    const int32_t capacity = static_cast<int32_t>(2 * len + 1);
    out->buf.reset(static_cast<UChar *>(malloc(sizeof(UChar) * static_cast<size_t>(capacity))));
    if (!out->buf) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(out->buf.get(), capacity, &out->len, src, static_cast<int32_t>(len), &err);
    if (U_FAILURE(err)) {
        VLIBC_ERR_SET(ERR_UNICODE);
        return -1;
    }
    return 0;
}

// Upper-cases into a buffer of 2 x src.len + 1 units, which VLIBCUnicodeUTF16StrUpper grows with
// realloc when the mapping is longer.
int Upper(const U16Text &src, U16Text *out)
{
    if (src.len > (INT32_MAX - 1) / 2) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    const int32_t capacity = 2 * src.len + 1;
    UChar *buf = static_cast<UChar *>(malloc(sizeof(UChar) * static_cast<size_t>(capacity)));
    if (!buf) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The -1 source length makes the call rely on src being terminated; FromUtf8's spare capacity
    // leaves room for that terminator.
    const int n = VLIBCUnicodeUTF16StrUpper(src.buf.get(), &buf, capacity);
    out->buf.reset(buf);  // the call may have replaced the buffer by a larger one
    // out owns the buffer even on failure, so it is freed along with out.
    if (n < 0) return -1;
    out->len = n;
    return 0;
}

}  // namespace vexa::unicode
