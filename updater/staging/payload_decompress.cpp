/* Decompressing the root archive into the update volume: a child runs the decompressor while
 * this process shows how far the archive has grown, once a second. */
#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "execute.h"
#include "fresh_file.h"
#include "path_join.h"
#include "raii.h"
#include "payload_steps.h"
#include "run_state.h"
#include "shell_quote.h"
#include "status_files.h"
#include "update_codes.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

namespace {

constexpr size_t kPathMax = 4096;

[[noreturn]] void RunDecompressor(const std::string &cmd)
{
    if (UPDTExecute(cmd.c_str()) >= 0) _exit(0);
    VLOG_ERR("UPDTExecute(%s) fail.", cmd.c_str());
    _exit(1);
}

/* Waits up to a second for the child to end: through a descriptor that becomes readable when
 * it does, so the run goes on at once; without one (an older kernel), a plain second. */
void WaitForEnd(int pidfd)
{
    constexpr int kPollMs = 1000;
    if (pidfd < 0) {
        sleep(1);
        return;
    }
    struct pollfd p = {pidfd, POLLIN, 0};
    while (poll(&p, 1, kPollMs) < 0 && errno == EINTR) {
    }
}

/* Waits for the child, writing progress while the target grows. true when it exited with 0. */
bool PollDecompressor(pid_t pid, const char *target, int64_t extract_size)
{
    const vexa::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    long long size = 0;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid && WIFEXITED(status)) return WEXITSTATUS(status) == 0;
        if (done == pid && WIFSIGNALED(status)) {
            // A decompressor that was killed left a partial archive.
            VLOG_ERR("decompression of %s ended by signal %d", target, WTERMSIG(status));
            return false;
        }
        if (done < 0 && errno != EINTR) {
            VLOG_ERR("failed to wait for the decompression of %s [%m]", target);
            return false;
        }
        struct stat st;
        if (stat(target, &st) == 0)
            size = st.st_size;
        else if (errno != ENOENT)
            VLOG_ERR("failed to stat %s, err=%m", target);
        UPDTSetProgress(UPDT_STAGE_STAGING, UPDTDecompressProgress(size, extract_size));
        WaitForEnd(pidfd.get());
    }
}

}  // namespace

bool UPDTDecompressRootArchive(const PatchVersionInfo &info, char *staged, size_t staged_size)
{
    VLOG_ERR("Decompress hda1.tgz to VexaUpgrade.tar");
    char source[kPathMax], target[kPathMax];
    if (!vexa::PathJoin(source, sizeof(source), g_run_options.patch_dir, kRootArchive) ||
        !vexa::PathJoin(target, sizeof(target), g_run_options.volume, kStagedTar) ||
        !vexa::PathJoin(staged, staged_size, g_run_options.volume, kStagedTar))
        return false;
    // -T0: an archive made of several blocks decompresses on every core, within xz's own memory
    // limit (one thread on a small appliance, or for an archive of one block).
    const std::string cmd = std::string(VEXA_PATH_XZ) + " -T0 -cd " + vexa::ShellQuote(source) + " > " +
                            vexa::ShellQuote(target);

    // The shell writes the archive by name: made anew here, a link planted at that name in a
    // volume anyone may write to is never written through.
    if (!vexa::CreateFreshFile(target, 0666)) {
        VLOG_ERR("failed to create %s [%m]", target);
        return false;
    }
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        VLOG_ERR("VLIBCProcFork fail" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        return false;
    }
    if (pid == 0) RunDecompressor(cmd);
    return PollDecompressor(pid, target, info.extract_size);
}
