/* Unicode-aware comparison and upper-casing of texts. */
#ifndef VLIBC_UNICODE_H
#define VLIBC_UNICODE_H

#include <unicode/utypes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* -1, 0 or 1 ignoring case (root-locale collation of the upper-cased texts); -2 on failure. */
int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);
/* Upper-cases src into *dst, a malloc'd buffer of capacity units that is replaced by a larger
 * one (realloc) when the result does not fit. Returns the length in units or -1; a result
 * that fills the buffer exactly is not terminated, so use the returned length. */
int VLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **dst, int capacity);
/* Length in bytes of the upper-cased text, or -1. It is copied into dst when shorter than
 * dst_size, else dst gets the empty string; dst_size 0 only asks for the length. */
int VLIBCUnicodeUTF8StrUpper(const char *src, char *dst, int dst_size);

#ifdef __cplusplus
}
#endif

#endif
