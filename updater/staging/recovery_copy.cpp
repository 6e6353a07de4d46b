/* UPDTBackupRecoveryImages: the patch's own files and their checksum lines are kept on the
 * system partition, so that a later migration of the system finds the update it came from. */
#include <sys/stat.h>
#include <sys/statfs.h>

#include <string>

#include "execute.h"
#include "fresh_file.h"
#include "path_join.h"
#include "raii.h"
#include "root_mount.h"
#include "shell_quote.h"
#include "staging.h"
#include "vexa_boot.h"
#include "vexa_checksum.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

namespace {

/* Room for the names of the patch's own files. */
constexpr size_t kNamesSize = 2048;
constexpr size_t kMaxNames = kNamesSize / VEXA_PATCH_FILE_NAME_SIZE;
/* Clean-up steps of the copy commands. */
constexpr int kCopyFlags = 0xAB;

using Names = char[kMaxNames][VEXA_PATCH_FILE_NAME_SIZE];

/* Warns when the files will not fit; the copy is tried all the same. */
bool EstimateSpace(const Names &names, int count)
{
    struct statfs st;
    if (statfs(VEXA_PATH_TMP_ROOT, &st) != 0) {
        VLOG_ERR("failed to statfs %s", VEXA_PATH_TMP_ROOT);
        VLOG_ERR("not enough space for backup vexa image.");
        return false;
    }
    long long room = static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_bsize);
    for (int i = 0; i < count; ++i) {
        struct stat file;
        if (stat(names[i], &file) != 0) {
            VLOG_ERR("can't stat file %s", names[i]);
            return true;
        }
        room -= static_cast<long long>(file.st_blocks) * 512;
    }
    if (room < 0) VLOG_ERR("not enough space.");
    return true;
}

bool RenewFolder()
{
    const std::string folder = vexa::ShellQuote(VEXA_PATH_RECOVER_DIR);
    int ret = UPDTShellExitCode((std::string(VEXA_PATH_RM) + " -rf " + folder).c_str());
    if (ret != 0)
        VLOG_ERR("fail to clear vexa boot folder (%s). WEXITSTATUS()=%d", VEXA_PATH_RECOVER_DIR, ret);
    ret = UPDTShellExitCode((std::string(VEXA_PATH_MKDIR) + " -p " + folder).c_str());
    if (ret != 0) {
        VLOG_ERR("fail to create vexa boot folder (%s). WEXITSTATUS()=%d", VEXA_PATH_RECOVER_DIR, ret);
        VLOG_ERR("fail to make vexa boot folder (%s).", VEXA_PATH_RECOVER_DIR);
        return false;
    }
    return true;
}

/* Copies one file and appends its lines of the patch's list to the collection. */
bool CopyOne(const char *name)
{
    // "--": a name that begins with a dash is a file to copy, not an option of cp.
    if (VLIBCExecl(VEXA_PATH_CP, kCopyFlags, "-f", "--", name, VEXA_PATH_RECOVER_DIR, (char *)nullptr) != 0) {
        VLOG_ERR("fail to backup image files. file(%s), to path(%s)", name, VEXA_PATH_RECOVER_DIR);
        return false;
    }
    // The lines that hold the name as it is written: brackets, dots or stars in a file name
    // are no pattern.
    const std::string grep = std::string(VEXA_PATH_GREP) + " -i -F -e " + vexa::ShellQuote(name) + " " +
                             vexa::ShellQuote(VEXA_CKSUM_LIST_NAME) + " >> " +
                             vexa::ShellQuote(VEXA_PATH_RECOVER_CKSUM_SCRATCH);
    const int ret = UPDTShellExitCode(grep.c_str());
    if (ret != 0) {
        VLOG_ERR("failed to get checksum, file(%s), Error[%d]", name, ret);
        return false;
    }
    return true;
}

bool CopyFilesAndList(const Names &names, int count)
{
    for (int i = 0; i < count; ++i)
        if (!CopyOne(names[i])) return false;
    char list[VEXA_CKSUM_PATH_MAX + 1];
    // Without files there are no lines: an empty list would vouch for nothing.
    if (count <= 0 || !vexa::PathJoin(list, sizeof(list), VEXA_PATH_RECOVER_DIR, VEXA_CKSUM_LIST_NAME) ||
        VLIBCExecl(VEXA_PATH_CP, kCopyFlags, "-af", VEXA_PATH_RECOVER_CKSUM_SCRATCH, list, (char *)nullptr) != 0) {
        VLOG_ERR("failed to update recover patch checksum");
        return false;
    }
    return true;
}

}  // namespace

bool UPDTBackupRecoveryImages(void)
{
    // Whatever happens below, the system partition is let go again.
    vexa::ScopeGuard unmount([] { UPDTUmount(VEXA_PATH_TMP_ROOT); });

    Names names = {};
    int count = 0;
    if (VEXASystemPatchFileGet(".", names, sizeof(names), &count) < 0) {
        VLOG_ERR("fail to get system patch file names");
        return false;
    }
    if (UPDTMountSystemRoot() != 0) {
        VLOG_ERR("fail to mount root partition at %s", VEXA_PATH_TMP_ROOT);
        return false;
    }
    if (!EstimateSpace(names, count) || !RenewFolder()) return false;

    // The shell appends to a file made anew here, never through a link planted in "/tmp".
    if (!vexa::CreateFreshFile(VEXA_PATH_RECOVER_CKSUM_SCRATCH, 0600)) {
        VLOG_ERR("failed to create %s [%m]", VEXA_PATH_RECOVER_CKSUM_SCRATCH);
        return false;
    }
    if (!CopyFilesAndList(names, count)) {
        VLOG_ERR("fail to back up image to %s", VEXA_PATH_RECOVER_DIR);
        return false;
    }
    VLOG_ERR("successfully backup image for System Migration in path (%s).", VEXA_PATH_RECOVER_DIR);
    return true;
}
