/* Reads a stream line by line, lines of any length, NUL bytes kept. */
#ifndef VEXA_LINE_READER_H
#define VEXA_LINE_READER_H

#include <stdio.h>
#include <stdlib.h>

#include <optional>
#include <string_view>

namespace vexa {

class LineReader {
public:
    explicit LineReader(FILE *in) : in_(in) {}
    ~LineReader() { free(buf_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    /* The next line with its "\n" when it has one (the last may not); nothing at end of
     * file or on a read error (tell them apart with Failed). Valid until the next call. */
    std::optional<std::string_view> Next()
    {
        ssize_t len = getline(&buf_, &cap_, in_);
        if (len < 0) {
            // A line too long for memory ends getline without setting the stream's error
            // flag on older C libraries; taken for the end, it would cut a rewritten file.
            failed_ = !feof(in_);
            return std::nullopt;
        }
        return std::string_view(buf_, static_cast<size_t>(len));
    }
    bool Failed() const { return failed_ || ferror(in_) != 0; }

private:
    FILE *in_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    bool failed_ = false;
};

/* The text of a line as C string functions see it: up to its first NUL byte. */
inline std::string_view CText(std::string_view line)
{
    size_t nul = line.find('\0');
    return nul == std::string_view::npos ? line : line.substr(0, nul);
}

}  // namespace vexa

#endif
