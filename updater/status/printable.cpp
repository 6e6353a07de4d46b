/* Printable: escapes for what a terminal or a JSON reader must not get raw. */
#include "printable.h"

#include <stdio.h>

namespace {

/* Length of the valid UTF-8 sequence at s (not overlong, no surrogates, at most U+10FFFF), or 0. */
size_t Utf8Length(std::string_view s)
{
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    size_t n;
    unsigned min;
    unsigned cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000, cp = c & 0x07;
    else return 0;
    if (s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // C1 controls are terminal controls too
    if (cp >= 0x80 && cp <= 0x9F) return 0;
    return n;
}

}  // namespace

std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text[0]);
        size_t n = Utf8Length(text);
        if (n == 1 && (c < 0x20 || c == 0x7F)) n = 0;
        if (c == '\\') {
            out += "\\\\";
            n = 1;
        } else if (n == 0) {
            char esc[5];
            snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
            n = 1;
        } else {
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

bool NeedsEscape(std::string_view text) { return Printable(text) != text; }
