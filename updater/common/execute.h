/* Running shell commands and unmounting, for every phase of the update. */
#ifndef UPDT_EXECUTE_H
#define UPDT_EXECUTE_H

/* Three ways to run a shell command, named by what they answer (values in cmd must be
 * shell-quoted):
 *   UPDTShellExitCode  the exit code, for the steps that look at it themselves;
 *   UPDTShellStatus    the raw wait status, for the messages that report it raw;
 *   UPDTExecute        0 or -1 with the failure logged, the system's own helper. */

/* Runs cmd through "/bin/sh -c" and returns its exit code; -1 when it cannot be run or ends
 * by a signal. */
int UPDTShellExitCode(const char *cmd);

/* Runs cmd as UPDTShellExitCode does and returns the shell's raw wait status as waitpid gives it (the
 * exit code in bits 8 to 15, or the signal that ended it); -1 when it cannot be run. For the
 * messages that report a command's status raw. */
int UPDTShellStatus(const char *cmd);

/* Runs cmd through "/bin/sh -c". 0 when it exits with 0; -1 when it cannot be run, ends
 * by a signal or exits with another code (logged). Values in cmd must be shell-quoted. */
int UPDTExecute(const char *cmd);

/* Unmounts path: forced during a network install, recursively otherwise. The exit code of
 * "/bin/umount", or -1 when it cannot be run; callers ignore it. */
int UPDTUmount(const char *path);

/* Removes whatever lies at path, never through a link there: a folder with "/bin/rm -rf",
 * anything else unlinked. Nothing there is no failure; false when something stays. */
bool UPDTRemoveEntry(const char *path);

#endif
