/* The one way a value enters a shell command line. */
#ifndef VEXA_SHELL_QUOTE_H
#define VEXA_SHELL_QUOTE_H

#include <string>
#include <string_view>

namespace vexa {

/* One single-quoted POSIX shell word that the shell reads back as exactly value: blanks,
 * quotes, semicolons, $(...), backquotes and newlines stay inside the one argument. A
 * command line is a C string, so the value ends at its first NUL byte. */
std::string ShellQuote(std::string_view value);

}  // namespace vexa

#endif
