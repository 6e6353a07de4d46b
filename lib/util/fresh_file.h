/* A scratch file in a world-writable folder, made anew by this process. */
#ifndef VEXA_FRESH_FILE_H
#define VEXA_FRESH_FILE_H

#include <sys/types.h>

#include "raii.h"

namespace vexa {

/* Removes whatever lies at path (an old file, a planted link) and creates an empty file there
 * exclusively, never through a link, with mode. In a sticky folder such as "/tmp" no one else
 * can then swap the name, so a shell may write to it by name. Returns the open descriptor, or
 * an empty one with errno set. */
UniqueFd CreateFreshFile(const char *path, mode_t mode);

}  // namespace vexa

#endif
