/* VLIBCProcForkCloseIO: a fork whose child has its standard streams on /dev/null. */
#include <stdio.h>
#include <unistd.h>

#include "proc_util.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"

extern "C" int VLIBCProcForkCloseIO(void)
{
    // Buffered output written once by the parent must not be written again by a child
    // that ends with exit().
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        VLOG_ERR("fork error, errno=%m");
        return -1;
    }
    if (pid == 0) vexa::RedirectStdioToNull();
    return pid;
}
