/* VLIBCFileLineMatch: a text against a pattern (prefix, suffix or part), case optional. */
#include <stdlib.h>
#include <string.h>

#include "raii.h"
#include "vexa_fs.h"
#include "vlibc_error.h"
#include "vlibc_list.h"
#include "vlibc_unicode.h"

namespace {

/* Upper-cased copy in a buffer of the text's own size; a text that grows does not fit and
 * comes back empty. Null when the allocation or the case mapping fails. */
char *UpperCopy(const char *s)
{
    const size_t size = strlen(s) + 1;
    char *buf = static_cast<char *>(malloc(size));
    if (!buf) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (VLIBCUnicodeUTF8StrUpper(s, buf, static_cast<int>(size)) < 0) {
        free(buf);
        return nullptr;
    }
    return buf;
}

}  // namespace

int VLIBCFileLineMatch(const char *szText, const char *szPattern, int flags)
{
    if (!szPattern || flags < 0 || !szText) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    if (szText[0] == ';' || szText[0] == '#') return 0;

    vexa::UniqueMalloc<char> text_upper, pattern_upper;
    const char *text = szText;
    const char *pattern = szPattern;
    if (flags & FILE_MATCH_NOCASE) {
        text_upper.reset(UpperCopy(szText));
        if (!text_upper) return 0;
        pattern_upper.reset(UpperCopy(szPattern));
        if (!pattern_upper) return 0;
        text = text_upper.get();
        pattern = pattern_upper.get();
    }

    if (flags & FILE_MATCH_PREFIX) return strstr(text, pattern) == text ? 1 : 0;
    if (flags & FILE_MATCH_SUFFIX) {
        const char *nl = strrchr(text, '\n');
        const size_t text_len = nl ? static_cast<size_t>(nl - text) : strlen(text);
        const size_t pattern_len = strlen(pattern);
        if (pattern_len > text_len) return 0;
        return memcmp(text + text_len - pattern_len, pattern, pattern_len) == 0 ? 1 : 0;
    }
    return strstr(text, pattern) ? 1 : 0;
}
