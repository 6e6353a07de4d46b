/* Waiting for one child, retried when a signal interrupts the wait, and the SIGCHLD action
 * that lets it be waited for at all; a program run and waited for, with its raw status. */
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

/* While it lives, a child that ends stays waitable: a caller's SIGCHLD set to SIG_IGN, or
 * with SA_NOCLDWAIT, would have the kernel reap it and lose its status. Both are lifted for
 * the scope and put back at its end. The action is process-wide: two threads doing this at
 * once can leave it lifted. */
class ChildWaitScope {
public:
    ChildWaitScope();
    ~ChildWaitScope();
    ChildWaitScope(const ChildWaitScope &) = delete;
    ChildWaitScope &operator=(const ChildWaitScope &) = delete;

private:
    bool ignored_ = false;   /* SIG_IGN was replaced by SIG_DFL */
    bool no_wait_ = false;   /* SA_NOCLDWAIT was removed */
};

/* Runs path (never searched along PATH) with argv (path itself, the arguments, a null) under
 * VLIBCProcFork's flags, and waits for it while a ChildWaitScope keeps it waitable. The raw
 * wait status as waitpid gives it (the exit code in bits 8 to 15, or the signal that ended it);
 * 0 after a detach; -1 when no child could be made or it could not be waited for. Sets no
 * error record: the caller says what failed. */
int ExecvStatus(const char *path, int flags, char *const argv[]);

}  // namespace vexa

#endif
