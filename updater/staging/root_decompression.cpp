/* The root archive decompressed into the update volume: a child runs the decompressor into a
 * temporary name while this process shows how far the archive has grown, once a second; the
 * archive takes its staged name once it is whole and flushed. */
#include "root_decompression.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "execute.h"
#include "fresh_file.h"
#include "path_join.h"
#include "payload_steps.h"
#include "run_state.h"
#include "shell_quote.h"
#include "status_files.h"
#include "update_codes.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

namespace {

/* The child: the decompressor's output goes to the temporary file that the parent made, by its
 * descriptor, never through a name. It is killed when the parent dies (a parent that died
 * before the request took effect is seen at once). */
[[noreturn]] void RunDecompressor(const char *source, int out, pid_t parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
    if (dup2(out, STDOUT_FILENO) < 0) _exit(1);
    close_range(STDERR_FILENO + 1, ~0U, 0);
    // -T0: an archive made of several blocks decompresses on every core, within xz's own memory
    // limit (one thread on a small appliance, or for an archive of one block).
    char *const argv[] = {const_cast<char *>(VEXA_PATH_XZ), const_cast<char *>("-T0"), const_cast<char *>("-cd"),
                          const_cast<char *>(source), nullptr};
    execv(VEXA_PATH_XZ, argv);
    _exit(127);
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

}  // namespace

bool RootDecompression::Start(bool log_failure)
{
    if (Started()) return true;
    char source[kPathMax], target[kPathMax];
    if (!vexa::PathJoin(source, sizeof(source), g_run_options.patch_dir, kRootArchive) ||
        !vexa::PathJoin(target, sizeof(target), g_run_options.volume, kStagedTarPartial))
        return false;
    command_ = std::string(VEXA_PATH_XZ) + " -T0 -cd " + vexa::ShellQuote(source) + " > " + vexa::ShellQuote(target);

    // Made anew here: a link or a folder planted at the name in a volume anyone may write to is
    // never written through.
    UPDTRemoveEntry(target);
    out_ = vexa::CreateFreshFile(target, 0666);
    if (!out_) {
        if (log_failure) VLOG_ERR("failed to create %s [%m]", target);
        return false;
    }
    partial_ = target;
    waitable_.emplace();
    const pid_t parent = getpid();
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        if (log_failure) VLOG_ERR("VLIBCProcFork fail" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        Stop();
        return false;
    }
    if (pid == 0) RunDecompressor(source, out_.get(), parent);
    pid_ = pid;
    return true;
}

bool RootDecompression::Wait(int64_t extract_size_kib)
{
    const vexa::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    long long size = 0;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            waitable_.reset();
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
            if (WIFSIGNALED(status))
                VLOG_ERR("decompression of %s ended by signal %d", partial_.c_str(), WTERMSIG(status));
            else
                VLOG_ERR("UPDTExecute(%s) fail.", command_.c_str());
            return false;
        }
        if (done < 0 && errno != EINTR) {
            VLOG_ERR("failed to wait for the decompression of %s [%m]", partial_.c_str());
            return false;
        }
        struct stat st;
        if (fstat(out_.get(), &st) == 0)
            size = st.st_size;
        else
            VLOG_ERR("failed to stat %s, err=%m", partial_.c_str());
        UPDTSetProgress(UPDT_STAGE_STAGING, UPDTDecompressProgress(size, extract_size_kib));
        WaitForEnd(pidfd.get());
    }
}

bool RootDecompression::Finish(int64_t extract_size_kib, char *staged, size_t staged_size)
{
    if (!Started() || !vexa::PathJoin(staged, staged_size, g_run_options.volume, kStagedTar)) {
        Stop();
        return false;
    }
    if (!Wait(extract_size_kib)) {
        Stop();
        return false;
    }
    // Whole on the disk before it takes the name the next boot looks for.
    if (fsync(out_.get()) != 0) {
        VLOG_ERR("failed to flush %s [%m]", partial_.c_str());
        Stop();
        return false;
    }
    if (rename(partial_.c_str(), staged) != 0) {
        VLOG_ERR("failed to rename %s to %s [%m]", partial_.c_str(), staged);
        Stop();
        return false;
    }
    partial_.clear();
    out_.reset();
    return true;
}

void RootDecompression::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        vexa::WaitChild(pid_, &status);
        pid_ = -1;
    }
    waitable_.reset();
    out_.reset();
    if (!partial_.empty()) {
        if (unlink(partial_.c_str()) != 0 && errno != ENOENT) VLOG_ERR("unlink %s fail [%m]", partial_.c_str());
        partial_.clear();
    }
}

void UPDTRemovePartialArchive(void)
{
    char path[kPathMax];
    if (!vexa::PathJoin(path, sizeof(path), g_run_options.volume, kStagedTarPartial)) return;
    if (!UPDTRemoveEntry(path)) VLOG_ERR("unlink %s fail [%m]", path);
}
