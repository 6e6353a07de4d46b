/* UpdateLockLook: a look's share of the update lock, given up to any update that wants it. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "looks.h"
#include "proc_locks.h"
#include "update_lock.h"
#include "vexa_paths.h"

namespace {

/* An update holds the flock: it runs, or waits for the looks before it. The probe holds the
 * lock shared for no longer than the call. */
bool UpdateHoldsFlock(int fd)
{
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

}  // namespace

UpdateLockLook::State UpdateLockLook::Take(pid_t *holder, std::string *why)
{
    *holder = 0;
    // Created as an update creates it, so that an update starting during the look finds the
    // lock file there rather than a missing one.
    vexa::UniqueFd fd(open(VEXA_PATH_UPDATE_LOCK, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        *why = std::string("the update lock " VEXA_PATH_UPDATE_LOCK " cannot be opened: ") + strerror(errno);
        return State::kUnavailable;
    }
    const auto held_by_update = [&] {
        struct stat st;
        if (fstat(fd.get(), &st) == 0) *holder = FindLockHolders(st.st_dev, st.st_ino).writer;
        return State::kHeldByUpdate;
    };
    // The turnstile first: a look that finds an update there gives way at once.
    if (UpdateHoldsFlock(fd.get())) return held_by_update();
    if (!UPDTTakeLookShare(fd.get())) {
        if (errno == EAGAIN || errno == EACCES) return held_by_update();
        *why = std::string("the update lock cannot be shared: ") + strerror(errno);
        return State::kUnavailable;
    }
    // Checked again with the share held: an update that took the flock meanwhile is not kept
    // waiting; one that comes later waits for this look, which began before it.
    if (UpdateHoldsFlock(fd.get())) {
        UPDTDropLookShare(fd.get());
        return held_by_update();
    }
    fd_ = std::move(fd);
    return State::kShared;
}
