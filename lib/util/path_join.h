/* The one way to build "dir/name" in a fixed buffer, and to take a path apart into its folder
 * and its last name. */
#ifndef VEXA_PATH_JOIN_H
#define VEXA_PATH_JOIN_H

#include <stddef.h>

#include <string>
#include <string_view>

namespace vexa {

/* Writes dir, "/" and name into buf of size bytes, zero-terminated; the slash is always added,
 * as "%s/%s" would. Returns false when the result (with its terminator) does not fit: buf then
 * holds the text cut at size - 1 bytes, still terminated (nothing is written when size is 0). */
bool PathJoin(char *buf, size_t size, std::string_view dir, std::string_view name);

/* The folder that holds the file path names: the text before the last slash, "/" for a name
 * right under the root, "." for a path without a slash. */
std::string FolderOf(std::string_view path);
/* The text after the last slash (all of path without one). */
std::string NameOf(std::string_view path);

}  // namespace vexa

#endif
