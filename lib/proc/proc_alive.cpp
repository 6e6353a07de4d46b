/* VLIBCProcAlive: does a process with this id still exist? */
#include <errno.h>
#include <signal.h>

#include "vlibc_proc.h"

extern "C" int VLIBCProcAlive(pid_t pid)
{
    // 0 and negative numbers name process groups or every process, never one process.
    if (pid <= 0) return 0;
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
