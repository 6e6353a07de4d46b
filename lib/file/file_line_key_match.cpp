/* VLIBCFileLineKeyMatch: does one line of a key-value file set the given key? */
#include <string.h>

#include "key_value_line.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

extern "C" int VLIBCFileLineKeyMatch(char *line, const char *key)
{
    if (!line || !key || !*key) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    std::string_view text(line);
    if (!text.empty() && (text.front() == '#' || text.front() == ';')) return 0;
    auto parts = vexa::SplitKeyValue(text);
    if (!parts) return 0;
    if (parts->key_end != std::string_view::npos) line[parts->key_end] = '\0';
    return vexa::TrimSpaceView(parts->key) == key ? 1 : 0;
}
