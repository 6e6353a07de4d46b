#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "atomic_file.h"
#include "key_value_line.h"
#include "line_reader.h"
#include "raii.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

namespace {

// Copies in to out with the key's first line replaced by the new entry and its later lines
// dropped; without such a line the entry is appended.
bool CopyWithEntry(FILE *in, FILE *out, const char *key, const char *value, const char *format)
{
    vexa::LineReader reader(in);
    bool replaced = false;
    bool ends_in_newline = true;
    while (auto line = reader.Next()) {
        ends_in_newline = line->back() == '\n';
        std::string_view text = vexa::CText(*line);
        if (!vexa::LineHasKey(text, key)) {
            // Byte for byte: a NUL byte in a line we do not own must not cut it short.
            if (fwrite(line->data(), 1, line->size(), out) != line->size()) return false;
            continue;
        }
        if (replaced) continue;
        replaced = true;
        // Keep the line's own spelling of the key: blanks and quotes around it included.
        size_t key_end = vexa::SplitKeyValue(text)->key_end;
        std::string key_text =
            key_end == std::string_view::npos ? std::string(key) : std::string(text.substr(0, key_end));
        if (fprintf(out, format, key_text.c_str(), value) < 0) return false;
    }
    if (reader.Failed()) return false;
    if (replaced) return true;
    if (!ends_in_newline && fputc('\n', out) == EOF) return false;
    return fprintf(out, format, key, value) >= 0;
}

}  // namespace

extern "C" int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value,
                                    const char *format)
{
    if (!path || !*path || !key || !*key || !value) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!format) format = "%s=%s\n";

    // The rename below replaces a symbolic link itself, so its target is never read either:
    // a link planted at a fixed name in /tmp must not have another file's lines copied out.
    vexa::UniqueFile in;
    if (int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); fd >= 0) {
        in.reset(fdopen(fd, "r"));
        if (!in) close(fd);
    }
    if (!in) {
        // Only a missing file (or a link) is made anew: one that exists but cannot be read
        // keeps its other keys.
        if (errno != ENOENT && errno != ELOOP) {
            VLIBC_ERR_SET(ERR_OPEN_FAILED);
            return -1;
        }
        uint32_t code = vexa::AtomicFileReplace(path, {}, [&](FILE *out) {
            return fprintf(out, format, key, value) >= 0;
        });
        if (code) {
            VLIBC_ERR_SET(code);
            return -1;
        }
        return 1;
    }

    struct stat st;
    if (fstat(fileno(in.get()), &st) != 0) {
        VLIBC_ERR_SET(ERR_STAT_FAILED);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    vexa::AtomicFileAttrs attrs;
    attrs.like = &st;
    uint32_t code = vexa::AtomicFileReplace(path, attrs, [&](FILE *out) {
        return CopyWithEntry(in.get(), out, key, value, format);
    });
    if (code) {
        VLIBC_ERR_SET(code);
        return -1;
    }
    return 1;
}
