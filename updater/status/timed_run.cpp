/* RunBounded: a program that may hang (a checker on a failing disk) run with a deadline. */
#include "timed_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "raii.h"
#include "vexa_paths.h"
#include "wait_child.h"

extern char **environ;

namespace {

constexpr size_t kLineMax = 512;

long long NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* Splits what came into lines; a line past kLineMax is cut, the rest dropped. */
class LineKeeper {
public:
    LineKeeper(std::vector<std::string> *lines, size_t max) : lines_(lines), max_(max) {}
    void Take(const char *data, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                Flush();
            } else if (current_.size() < kLineMax) {
                current_ += data[i];
            }
        }
    }
    void Flush()
    {
        if (!current_.empty() && lines_->size() < max_) lines_->push_back(current_);
        current_.clear();
    }

private:
    std::vector<std::string> *lines_;
    size_t max_;
    std::string current_;
};

}  // namespace

TimedRun RunBounded(const char *path, char *const argv[], int seconds, size_t max_lines)
{
    TimedRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run;
    vexa::UniqueFd out(fds[0]), in(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, VEXA_PATH_DEV_NULL, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, in.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in.get(), STDERR_FILENO);
    vexa::ChildWaitScope waitable;
    pid_t pid;
    const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    in.reset();
    if (spawned != 0) return run;
    run.started = true;

    LineKeeper keeper(&run.lines, max_lines);
    const long long deadline = NowMs() + seconds * 1000LL;
    for (;;) {
        const long long left = deadline - NowMs();
        if (left <= 0) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {out.get(), POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = read(out.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end: the program (and whatever it started) closed its output
        keeper.Take(buf, static_cast<size_t>(n));
    }
    keeper.Flush();
    int status = 0;
    if (run.timed_out) {
        vexa::WaitChild(pid, &status);
        return run;
    }
    // Its output ended; it ends too, or is made to at the bound.
    vexa::UniqueFd exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return run;
        const long long left = deadline - NowMs();
        if (left <= 0) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            vexa::WaitChild(pid, &status);
            return run;
        }
        // Woken the moment it ends (a kernel without process descriptors: in a millisecond).
        struct pollfd p = {exited.get(), POLLIN, 0};
        if (!exited || poll(&p, 1, static_cast<int>(left)) < 0) usleep(1000);
    }
    run.status = status;
    return run;
}
