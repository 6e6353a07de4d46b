/* Building "dir/name" without overflow, and taking a path apart into folder and name. */
#include "path_join.h"

#include <string.h>

namespace vexa {

// Each part is copied only as far as the room left before the terminator, so "/usr" and "bin"
// joined into 8 bytes give "/usr/bi" and false.
bool PathJoin(char *buf, size_t size, std::string_view dir, std::string_view name)
{
    if (!buf || size == 0) return false;
    size_t used = 0;
    bool fits = true;
    auto put = [&](std::string_view part) {
        size_t room = size - 1 - used;
        size_t n = part.size() <= room ? part.size() : room;
        if (n < part.size()) fits = false;
        if (n) memcpy(buf + used, part.data(), n);
        used += n;
    };
    put(dir);
    put("/");
    put(name);
    buf[used] = '\0';
    return fits;
}

std::string FolderOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    // "a/b" gives "a" and "/a" gives the root; trailing slashes are not stripped, so "a/" gives
    // "a".
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string NameOf(std::string_view path)
{
    // A path that ends in a slash gives an empty name.
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace vexa
