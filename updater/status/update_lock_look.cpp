/* UpdateLockLook: the update lock held shared for the time of a look. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "looks.h"
#include "proc_locks.h"
#include "vexa_paths.h"

UpdateLockLook::State UpdateLockLook::Take(pid_t *holder, std::string *why)
{
    *holder = 0;
    // Created as an update creates it, so that an update starting during the look finds the
    // lock held rather than a missing file.
    vexa::UniqueFd fd(open(VEXA_PATH_UPDATE_LOCK, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        *why = std::string("the update lock " VEXA_PATH_UPDATE_LOCK " cannot be opened: ") + strerror(errno);
        return State::kUnavailable;
    }
    if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        fd_ = std::move(fd);
        return State::kShared;
    }
    if (errno != EWOULDBLOCK) {
        *why = std::string("the update lock cannot be taken: ") + strerror(errno);
        return State::kUnavailable;
    }
    struct stat st;
    if (fstat(fd.get(), &st) == 0) *holder = FindLockHolders(st.st_dev, st.st_ino).writer;
    return State::kHeldByUpdate;
}
