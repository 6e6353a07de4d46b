/* VLIBCExecl4: a program run detached from the caller's session, files and environment. */
#include "vlibc_proc.h"

extern "C" int VLIBCExecl4(const char *path, const char *a, const char *b, const char *c, const char *d)
{
    // The program's argument list ends at the first null slot.
    return VLIBCExecl(path,
                      PROC_RESET_PRIORITY | PROC_SETSID | PROC_CHDIR_ROOT | PROC_CLEAN_ENV |
                          PROC_CLOSE_LOCKS | PROC_NULL_STDIO,
                      a, b, c, d, static_cast<const char *>(nullptr));
}
