#include <stdarg.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc_util.h"
#include "raii.h"
#include "vlibc_error.h"
#include "wait_child.h"
#include "vlibc_proc.h"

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

    vexa::ChildWaitScope waitable;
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
    // A child reaped by someone else has an unknown status: never a success.
    if (vexa::WaitChild(pid, &status) < 0 || !WIFEXITED(status)) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    return WEXITSTATUS(status);
}
