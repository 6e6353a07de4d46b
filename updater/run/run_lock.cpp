/* UpdateRunLock: a second update waits until the first has ended; looks give way to an update. */
#include "run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>

#include "update_lock.h"
#include "vexa_paths.h"
#include "vlibc_error.h"

UpdateRunLock::UpdateRunLock()
{
    vexa::UniqueFd fd(open(VEXA_PATH_UPDATE_LOCK, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        VLOG_ERR("fail to open %s, errno = %d", VEXA_PATH_UPDATE_LOCK, errno);
        return;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        VLOG(LOG_INFO, "another update is running, waiting for it to end");
        int r;
        while ((r = flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            VLOG_ERR("fail to lock %s, errno = %d", VEXA_PATH_UPDATE_LOCK, errno);
            return;
        }
    }
    // Held from here on, the flock turns new looks away; the looks already going on end on
    // their own (each a bounded read). Without such locks in the kernel, the flock alone
    // still keeps updates apart.
    UPDTWaitOutLooks(fd.get());
    fd_ = std::move(fd);
}
