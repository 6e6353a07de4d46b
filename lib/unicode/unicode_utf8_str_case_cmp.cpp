/* VLIBCUnicodeUTF8StrCaseCmp: two UTF-8 texts compared without regard to case. */
#include "unicode_internal.h"
#include "vlibc_error.h"
#include "vlibc_list.h"
#include "vlibc_unicode.h"

extern "C" int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b)
{
    if (!a || !b) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -2;
    }
    UCollator *coll = VLIBCUnicodeOpenCollator();
    if (!coll) return -2;

    vexa::unicode::U16Text ua, ub, upper_a, upper_b;
    if (vexa::unicode::FromUtf8(a, &ua) < 0 || vexa::unicode::Upper(ua, &upper_a) < 0) return -2;
    if (vexa::unicode::FromUtf8(b, &ub) < 0 || vexa::unicode::Upper(ub, &upper_b) < 0) return -2;

    // Explicit lengths: an upper-cased text that filled its buffer has no terminator.
    switch (ucol_strcoll(coll, upper_a.buf.get(), upper_a.len, upper_b.buf.get(), upper_b.len)) {
    case UCOL_LESS:
        return -1;
    case UCOL_EQUAL:
        return 0;
    default:
        return 1;
    }
}
