/* A program run and waited for, even where the caller ignores SIGCHLD. */
#include "wait_child.h"

#include <signal.h>
#include <unistd.h>

#include "vlibc_proc.h"

namespace vexa {

ChildWaitScope::ChildWaitScope()
{
    struct sigaction sa {};
    if (sigaction(SIGCHLD, nullptr, &sa) != 0) return;
    const bool ignored = sa.sa_handler == SIG_IGN;
    const bool no_wait = (sa.sa_flags & SA_NOCLDWAIT) != 0;
    if (!ignored && !no_wait) return;
    if (ignored) sa.sa_handler = SIG_DFL;
    sa.sa_flags &= ~SA_NOCLDWAIT;
    if (sigaction(SIGCHLD, &sa, nullptr) != 0) return;
    ignored_ = ignored;
    no_wait_ = no_wait;
}

ChildWaitScope::~ChildWaitScope()
{
    if (!ignored_ && !no_wait_) return;
    // Read anew: a handler installed meanwhile is the caller's newer choice and stays.
    struct sigaction sa {};
    if (sigaction(SIGCHLD, nullptr, &sa) != 0) return;
    if (ignored_ && sa.sa_handler == SIG_DFL) sa.sa_handler = SIG_IGN;
    if (no_wait_) sa.sa_flags |= SA_NOCLDWAIT;
    sigaction(SIGCHLD, &sa, nullptr);
}

int ExecvStatus(const char *path, int flags, char *const argv[])
{
    ChildWaitScope waitable;
    const int pid = VLIBCProcFork(flags);
    if (pid == 0) {
        if (!(flags & PROC_AS_OWNER) || SwitchToExecutableOwner(path, true)) execv(path, argv);
        _exit(255);
    }
    if (pid < 0) return -1;
    // A detached program runs on unwatched; its intermediate child is already reaped.
    if (flags & PROC_DETACH) return 0;
    int status = 0;
    // A child reaped by someone else has an unknown status: never a success.
    return WaitChild(pid, &status) < 0 ? -1 : status;
}

}  // namespace vexa
