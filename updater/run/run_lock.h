/* One update at a time on the appliance. The boot semaphore only guards each short span on
 * the boot partition; a whole update also shares the backup folder, the staged payload and
 * the progress file, so a second update that slipped in between those spans would back up
 * the first one's new images, or lose its own backup when the first one ends. */
#ifndef UPDT_RUN_LOCK_H
#define UPDT_RUN_LOCK_H

#include "raii.h"

class UpdateRunLock {
public:
    /* Takes the exclusive lock on the update lock file, waiting while another update holds
     * it, then waits for the looks at the appliance that began before it (update_lock.h).
     * When the file cannot be opened the run goes on without it, as it would have. */
    UpdateRunLock();
    UpdateRunLock(const UpdateRunLock &) = delete;
    UpdateRunLock &operator=(const UpdateRunLock &) = delete;

private:
    /* The kernel drops the lock with the last descriptor of it: when this owner ends or the
     * process dies. Programs the run starts do not inherit it (close-on-exec). */
    vexa::UniqueFd fd_;
};

#endif
