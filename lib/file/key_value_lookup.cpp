/* A key's value looked up in an open key-value stream, the first or the last match. */
#include "key_value_lookup.h"

#include <limits.h>
#include <string.h>

#include "key_value_line.h"
#include "line_reader.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

namespace vexa {

KeyValueLookup LookUpKeyValue(FILE *in, const char *key, char *buf, int buf_size, int flags)
{
    LineReader reader(in);
    size_t needed = 0;
    while (auto line = reader.Next()) {
        std::string_view text = CText(*line);
        if (!LineHasKey(text, key)) continue;
        if (auto value = SplitKeyValue(text)->value) {
            std::string_view trimmed = TrimSpaceView(*value);
            needed = trimmed.size() + 1;
            if (buf && needed <= static_cast<size_t>(buf_size)) {
                memcpy(buf, trimmed.data(), trimmed.size());
                buf[trimmed.size()] = '\0';
            }
        }
        if (!(flags & VLIBC_KEY_VALUE_LAST)) break;
    }
    if (reader.Failed()) return {-1, ERR_OPEN_FAILED};
    // A size that an int cannot report never fits any buffer either.
    if ((buf && needed > static_cast<size_t>(buf_size)) || needed > static_cast<size_t>(INT_MAX))
        return {-1, ERR_BUF_TOO_SMALL};
    if (needed == 0) return {0, ERR_KEY_NOT_FOUND};
    return {static_cast<int>(needed), 0};
}

}  // namespace vexa
