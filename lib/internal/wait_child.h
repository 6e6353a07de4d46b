/* Waiting for one child, retried when a signal interrupts the wait. */
#ifndef VEXA_WAIT_CHILD_H
#define VEXA_WAIT_CHILD_H

#include <errno.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace vexa {

/* waitpid(pid, status, 0) until it is not interrupted; its result, errno as it left it. */
inline pid_t WaitChild(pid_t pid, int *status)
{
    pid_t r;
    do {
        r = waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace vexa

#endif
