/* VLIBCExecl: a program run with its arguments and waited for; its exit status. */
#include <stdarg.h>
#include <sys/wait.h>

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

    const int status = vexa::ExecvStatus(path, flags, argv.get());
    if (status < 0 || !WIFEXITED(status)) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    return WEXITSTATUS(status);
}
