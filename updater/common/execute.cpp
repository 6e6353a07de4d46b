/* Shell commands run and checked, and unmounting, for every phase of the update. */
#include "execute.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_state.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"
#include "wait_child.h"

int UPDTShellStatus(const char *cmd)
{
    if (!cmd) return -1;
    // execv takes char *const[] but never writes through it.
    char *const argv[] = {const_cast<char *>(VEXA_PATH_SH), const_cast<char *>("-c"),
                          const_cast<char *>(cmd), nullptr};
    return vexa::ExecvStatus(VEXA_PATH_SH, 0, argv);
}

int UPDTShellExitCode(const char *cmd)
{
    const int status = UPDTShellStatus(cmd);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int UPDTExecute(const char *cmd)
{
    if (!cmd) return -1;
    int ret = UPDTShellExitCode(cmd);
    if (ret < 0) {
        // Also a shell ended by a signal: that is no success, whatever its status reads.
        VLOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, cmd, -1);
        return -1;
    }
    if (ret != 0) {
        VLOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, cmd, ret);
        return -1;
    }
    return 0;
}

int UPDTUmount(const char *path)
{
    if (!path) return -1;
    // A network install may find the disk's root busy: force it there.
    const char *how = g_run_options.network_install ? "-f" : "-R";
    return VLIBCExecl(VEXA_PATH_UMOUNT, 0, how, path, (char *)nullptr);
}

bool UPDTRemoveEntry(const char *path)
{
    struct stat st;
    if (!path) return false;
    if (lstat(path, &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return VLIBCExecl4(VEXA_PATH_RM, "-rf", path, nullptr, nullptr) == 0;
    return unlink(path) == 0;
}
