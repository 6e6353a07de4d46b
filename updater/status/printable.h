/* Names and texts from disks and files, made safe to show: a name on a volume may carry line
 * ends, terminal controls or bytes that are no UTF-8. */
#ifndef UPDT_STATUS_PRINTABLE_H
#define UPDT_STATUS_PRINTABLE_H

#include <string>
#include <string_view>

/* text with valid UTF-8 kept, and control characters, DEL, invalid bytes and the backslash
 * written as "\xNN" ("\\" for the backslash). */
std::string Printable(std::string_view text);

/* Printable(text) differs from text: a name worth a note. */
bool NeedsEscape(std::string_view text);

#endif
