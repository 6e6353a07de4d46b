/* A value quoted as one word for a shell command line. */
#include "shell_quote.h"

namespace vexa {

std::string ShellQuote(std::string_view value)
{
    value = value.substr(0, value.find('\0'));
    std::string word;
    word.reserve(value.size() + 2);
    word += '\'';
    for (char c : value) {
        // Nothing is special inside single quotes except the quote itself: close the
        // quoted part, add an escaped quote, open a new quoted part.
        if (c == '\'') {
            word += "'\\''";
        } else {
            word += c;
        }
    }
    word += '\'';
    return word;
}

}  // namespace vexa
