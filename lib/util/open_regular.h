/* Opening a file that lies in a world-writable folder ("/tmp") for reading. */
#ifndef VEXA_OPEN_REGULAR_H
#define VEXA_OPEN_REGULAR_H

#include "raii.h"

namespace vexa {

/* Opens path for reading without following a symbolic link at its name and without waiting
 * on a FIFO or a device, and keeps it only when the open descriptor is a regular file, so a
 * file swapped in after an earlier look changes nothing. Empty otherwise, errno set (ELOOP
 * for a link, EINVAL for something other than a regular file). */
UniqueFile OpenRegularNoFollow(const char *path);

}  // namespace vexa

#endif
