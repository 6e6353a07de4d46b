/* VLIBCStrTrimSpace: blanks and one pair of enclosing quotes taken off a value. */
#include <stdint.h>
#include <string.h>

#include "key_value_line.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

extern "C" int VLIBCStrTrimSpace(char *src, char *dst)
{
    if (!src) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    size_t len = strlen(src);
    if (!dst) dst = src;
    // A destination inside the text after its start would be overwritten before it is read.
    auto s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
    if (d > s && d <= s + len) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    std::string_view trimmed = vexa::TrimSpaceView(std::string_view(src, len));
    memmove(dst, trimmed.data(), trimmed.size());
    dst[trimmed.size()] = '\0';
    return static_cast<int>(trimmed.size());
}
