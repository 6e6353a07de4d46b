#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc_util.h"
#include "raii.h"
#include "vlibc_error.h"
#include "wait_child.h"
#include "vlibc_proc.h"

namespace {

/* A caller that set SA_NOCLDWAIT would have the kernel reap our child before we can
 * read its status; the flag is lifted for the call. Returns whether it was lifted. */
bool LiftNoChildWait()
{
    struct sigaction sa {};
    if (sigaction(SIGCHLD, nullptr, &sa) != 0 || !(sa.sa_flags & SA_NOCLDWAIT)) return false;
    sa.sa_flags &= ~SA_NOCLDWAIT;
    return sigaction(SIGCHLD, &sa, nullptr) == 0;
}

void RestoreNoChildWait()
{
    // Read anew: the handler may have changed while the child ran.
    struct sigaction sa {};
    if (sigaction(SIGCHLD, nullptr, &sa) != 0) return;
    sa.sa_flags |= SA_NOCLDWAIT;
    sigaction(SIGCHLD, &sa, nullptr);
}

}  // namespace

extern "C" int VLIBCExecl(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    vexa::UniqueMalloc<char *> argv = vexa::BuildArgv(path, ap);
    va_end(ap);
    if (!argv) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }

    const bool lifted = LiftNoChildWait();
    vexa::ScopeGuard restore([lifted] {
        if (lifted) RestoreNoChildWait();
    });

    int pid = VLIBCProcFork(flags);
    if (pid == 0) {
        if (!(flags & PROC_AS_OWNER) || SwitchToExecutableOwner(path, true)) execv(path, argv.get());
        _exit(255);
    }
    if (pid < 0) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    // A detached program runs on unwatched; its intermediate child is already reaped.
    if (flags & PROC_DETACH) return 0;

    int status = 0;
    pid_t r = vexa::WaitChild(pid, &status);
    if (r < 0) {
        if (errno == ECHILD) return 0;
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    if (!WIFEXITED(status)) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    return WEXITSTATUS(status);
}
