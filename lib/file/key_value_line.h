/* How one line of a key-value file splits into key and value, shared by the reader, the
 * writer and the line matcher so that all three agree on every odd line. */
#ifndef VEXA_KEY_VALUE_LINE_H
#define VEXA_KEY_VALUE_LINE_H

#include <stddef.h>

#include <optional>
#include <string_view>

namespace vexa {

/* Drops tab, LF, CR and space on both ends, then one pair of enclosing double quotes. */
std::string_view TrimSpaceView(std::string_view text);

struct KeyValueParts {
    std::string_view key;             // first non-empty piece before "=", untrimmed
    size_t key_end;                   // offset of the "=" that ends it, npos without one
    std::optional<std::string_view> value;  // untrimmed, up to the line end; none when empty
};

/* Splits a line: the key part is the first non-empty piece between "=" characters, the
 * value part the rest of the line after the "=" ending it (further "=" belong to the
 * value), without its line end. Nothing when the line holds no key part. */
std::optional<KeyValueParts> SplitKeyValue(std::string_view line);

/* A line whose trimmed key part is key; comment lines ("#" or ";" first) never match. */
bool LineHasKey(std::string_view line, std::string_view key);

}  // namespace vexa

#endif
