/* FdPath: the path that reaches exactly what a descriptor holds. */
#ifndef VEXA_UTIL_FD_PATH_H
#define VEXA_UTIL_FD_PATH_H

#include <stdio.h>

namespace vexa {

/* "/proc/self/fd/N": for calls that take a path but must reach the folder or file the
 * descriptor holds, whatever its name became since. Made without allocating, so that nothing
 * touches errno around the call. */
struct FdPath {
    explicit FdPath(int fd) { snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32];
};

}  // namespace vexa

#endif
