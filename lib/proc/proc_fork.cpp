/* VLIBCProcFork: a fork with the child set up as the flags ask (detached, clean, quiet). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "proc_util.h"
#include "vlibc_error.h"
#include "wait_child.h"
#include "vlibc_file.h"
#include "vlibc_proc.h"

namespace {

void CloseDescriptorsFrom3()
{
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit <= 3) return;
    // One system call instead of one per possible descriptor; the loop is the fallback
    // for kernels without it.
    if (close_range(3, static_cast<unsigned>(limit - 1), 0) == 0) return;
    for (long fd = 3; fd < limit; ++fd) close(static_cast<int>(fd));
}

/* Parent side of PROC_DETACH: the intermediate child exits at once. One that cannot be
 * waited for may have failed to detach: never a success. */
int WaitIntermediate(pid_t pid)
{
    int status = 0;
    if (vexa::WaitChild(pid, &status) < 0) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

void SetUpChild(int flags)
{
    if (flags & PROC_RESET_PRIORITY) setpriority(PRIO_PROCESS, 0, 0);
    if (flags & PROC_CLEAN_ENV) {
        const char *path = getenv("PATH");
        // The value lives in the environment that clearenv drops.
        char *saved = path ? strdup(path) : nullptr;
        clearenv();
        if (saved) {
            setenv("PATH", saved, 1);
            free(saved);
        }
    }
    if (flags & (PROC_CLOSE_LOCKS | PROC_CLOSE_FDS)) VLIBCFileLockTableCloseAll();
    if (flags & PROC_NULL_STDIO) vexa::RedirectStdioToNull();
    if (flags & PROC_CLOSE_FDS) CloseDescriptorsFrom3();
    if (flags & PROC_DETACH) {
        pid_t pid = fork();
        if (pid < 0) {
            VLOG_ERR("Failed to fork(). errno=[%d/%m]", errno);
            _exit(255);
        }
        if (pid > 0) _exit(0);
        usleep(1);
    }
    if (flags & PROC_SETSID) setsid();
    if (flags & PROC_CHDIR_ROOT) {
        // On failure the program starts where it is; a child has nobody to tell.
        [[maybe_unused]] int rc = chdir("/");
    }
}

}  // namespace

extern "C" int VLIBCProcFork(int flags)
{
    fflush(nullptr);
    // The intermediate child of a detach must still be there to be waited for; a child
    // that goes on gets the caller's SIGCHLD action back when the scope ends in it too.
    std::optional<vexa::ChildWaitScope> waitable;
    if (flags & PROC_DETACH) waitable.emplace();
    pid_t pid = fork();
    if (pid < 0) {
        VLIBC_ERR_SET(ERR_FORK_FAILED);
        return -1;
    }
    if (pid > 0) return (flags & PROC_DETACH) ? WaitIntermediate(pid) : pid;
    SetUpChild(flags);
    return 0;
}
