/* Child processes, pipes to programs, retrying I/O and credential switches. */
#ifndef VLIBC_PROC_H
#define VLIBC_PROC_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PROC_NULL_STDIO = 0x001,
    PROC_CLOSE_LOCKS = 0x002,
    PROC_CLOSE_FDS = 0x004,
    PROC_CLEAN_ENV = 0x008,
    PROC_CHDIR_ROOT = 0x010,
    PROC_SETSID = 0x020,
    PROC_DETACH = 0x040,
    PROC_RESET_PRIORITY = 0x080,
    PROC_AS_OWNER = 0x100,
};

int VLIBCProcFork(int flags);
int VLIBCExecl(const char *path, int flags, ...);
int VLIBCExecl4(const char *path, const char *a, const char *b, const char *c, const char *d);
int VLIBCProcForkCloseIO(void);
FILE *VLIBCPopen(const char *path, const char *mode, ...);
int VLIBCPclose(FILE *stream);
char *VLIBCProcFgets(char *buf, int size, FILE *stream);
ssize_t VLIBCProcWrite(int fd, const void *data, size_t count);
int VLIBCProcAlive(pid_t pid);

#ifdef __cplusplus
}
#endif

#endif
