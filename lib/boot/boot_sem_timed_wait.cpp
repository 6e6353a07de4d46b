/* VEXABootSemTimedWait: the boot semaphore for a reader who must not wait without end. */
#include <errno.h>
#include <sys/sem.h>
#include <time.h>

#include "vexa_boot.h"
#include "vlibc_error.h"

extern "C" int VEXABootSemTimedWait(int timeout_ms)
{
    int semid = -1;
    if (timeout_ms < 0) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!VEXABootSemGet(&semid)) return -1;  // it set the record
    struct sembuf op = {0, -1, SEM_UNDO};
    struct timespec end;
    // The deadline is fixed once on the monotonic clock, so a wait cut short by a signal resumes
    // with only the time still left rather than the whole timeout.
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += timeout_ms / 1000;
    end.tv_nsec += (timeout_ms % 1000) * 1000000L;
    // Carry: 2500 ms with now.tv_nsec at 700,000,000 gives 1,200,000,000 ns, stored as one more
    // second and 200,000,000 ns.
    if (end.tv_nsec >= 1000000000L) end.tv_sec += 1, end.tv_nsec -= 1000000000L;
    for (;;) {
        struct timespec now, left;
        clock_gettime(CLOCK_MONOTONIC, &now);
        left.tv_sec = end.tv_sec - now.tv_sec;
        left.tv_nsec = end.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) left.tv_sec -= 1, left.tv_nsec += 1000000000L;
        // Once past the deadline, the semaphore is still tried once, without waiting.
        if (left.tv_sec < 0) left = {0, 0};
        if (semtimedop(semid, &op, 1, &left) == 0) return 1;
        // EAGAIN means the time ran out: 0, with no error recorded.
        if (errno == EAGAIN) return 0;
        if (errno != EINTR) {
            VLIBC_ERR_SET(ERR_SYSTEM);
            return -1;
        }
    }
}
