/* ICU plumbing shared by the Unicode comparison and case-mapping operations. */
#ifndef VEXA_UNICODE_INTERNAL_H
#define VEXA_UNICODE_INTERNAL_H

#include <unicode/ucol.h>
#include <unicode/utypes.h>

#include "raii.h"

extern "C" {
/* The process-wide root-locale collator, opened on first use and kept; null (0x0900) when
 * ICU cannot open it. */
UCollator *VLIBCUnicodeOpenCollator(void);
}

namespace vexa::unicode {

/* A malloc'd UTF-16 text and its length in units. */
struct U16Text {
    UniqueMalloc<UChar> buf;
    int32_t len = 0;
};

/* Converts zero-terminated UTF-8 into a buffer of 2 x length + 1 units. 0, or -1 with the
 * error recorded (0x0200 no memory, 0x8000 conversion). */
int FromUtf8(const char *src, U16Text *out);

/* Upper-cases src into a buffer of 2 x src.len + 1 units (grown when needed). 0 or -1. */
int Upper(const U16Text &src, U16Text *out);

}  // namespace vexa::unicode

#endif
