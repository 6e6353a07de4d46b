#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "key_value_line.h"
#include "line_reader.h"
#include "raii.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

extern "C" int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int buf_size,
                                    int flags)
{
    if (flags < 0 || !path || !*path || !key || !*key || buf_size < 0 || (!buf && buf_size != 0)) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::UniqueFile in(fopen(path, "re"));
    struct stat st;
    // A directory opens for reading on Linux; it holds no keys and is no key-value file.
    if (!in || (fstat(fileno(in.get()), &st) == 0 && S_ISDIR(st.st_mode))) {
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    vexa::LineReader reader(in.get());
    size_t needed = 0;
    while (auto line = reader.Next()) {
        std::string_view text = vexa::CText(*line);
        if (!vexa::LineHasKey(text, key)) continue;
        if (auto value = vexa::SplitKeyValue(text)->value) {
            std::string_view trimmed = vexa::TrimSpaceView(*value);
            needed = trimmed.size() + 1;
            if (buf && needed <= static_cast<size_t>(buf_size)) {
                memcpy(buf, trimmed.data(), trimmed.size());
                buf[trimmed.size()] = '\0';
            }
        }
        if (!(flags & VLIBC_KEY_VALUE_LAST)) break;
    }
    if (reader.Failed()) {
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    // A size that an int cannot report never fits any buffer either.
    if ((buf && needed > static_cast<size_t>(buf_size)) || needed > static_cast<size_t>(INT_MAX)) {
        VLIBC_ERR_SET(ERR_BUF_TOO_SMALL);
        return -1;
    }
    if (needed == 0) {
        VLIBC_ERR_SET(ERR_KEY_NOT_FOUND);
        return 0;
    }
    return static_cast<int>(needed);
}
