/* A file or its whole file system flushed to disk, so that it survives a power cut. */
#include "sync_path.h"

#include <fcntl.h>
#include <unistd.h>

#include "raii.h"

namespace vexa {

namespace {

UniqueFd OpenForSync(const char *path)
{
    // O_NONBLOCK: a FIFO planted at the name must not hang the run.
    return UniqueFd(path ? open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
}

}  // namespace

bool SyncPath(const char *path)
{
    UniqueFd fd = OpenForSync(path);
    return fd && fsync(fd.get()) == 0;
}

bool SyncFileSystem(const char *path)
{
    UniqueFd fd = OpenForSync(path);
    return fd && syncfs(fd.get()) == 0;
}

}  // namespace vexa
