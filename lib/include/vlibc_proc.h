/* Child processes, pipes to programs, retrying I/O and credential switches. */
#ifndef VLIBC_PROC_H
#define VLIBC_PROC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct passwd;

/* Clean-up steps taken in the child, in the order listed. */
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

/* Parent: child pid (with PROC_DETACH: 1 or -1, -1 also when the intermediate child could
 * not be waited for); child: 0; -1 and 0x9700 when fork fails. */
int VLIBCProcFork(int flags);
/* Runs path (never searched along PATH) with the null-terminated arguments and waits:
 * exit status 0..255; -1 (0x2A00) otherwise, also when the child was reaped elsewhere. A
 * SIGCHLD that is ignored or set to no-child-wait is lifted for the call and put back. */
int VLIBCExecl(const char *path, int flags, ...);
/* VLIBCExecl with flags 0xBB; the argument list ends at the first null. */
int VLIBCExecl4(const char *path, const char *a, const char *b, const char *c, const char *d);
/* fork with the child's standard streams on /dev/null; -1 on failure (no error code). */
int VLIBCProcForkCloseIO(void);
/* Pipe to or from path; mode letters r, w, B, E, e, p. Null on failure. */
FILE *VLIBCPopen(const char *path, const char *mode, ...);
/* Raw wait status; -1 (0x0D00, 0xE300) on failure, also when the child was reaped elsewhere
 * (a SIGCHLD ignored by the caller does that). */
int VLIBCPclose(FILE *stream);
/* fgets and write retried on EINTR (3 attempts); errno is left as it was. */
char *VLIBCProcFgets(char *buf, int size, FILE *stream);
ssize_t VLIBCProcWrite(int fd, const void *data, size_t count);
/* 1 when the process exists (even if it may not be signalled), else 0. */
int VLIBCProcAlive(pid_t pid);

/* Credential switches: true when the process runs with the new credentials.
 * Failures are logged at LOG_AUTH | LOG_ERR. */
bool ResetCredentials(bool effective_only, const struct passwd *pw);
bool ResetCredentialsByName(const char *name, bool effective_only);
bool ResetCredentialsByExecutable(const char *path, bool follow_links);
/* Takes the credentials of path's owner without first regaining full rights;
 * only the effective ids change when the file's group id is 1. */
bool SwitchToExecutableOwner(const char *path, bool follow_links);

#ifdef __cplusplus
}
#endif

#endif
