/* The test process's side of the appliance: starts the holder, runs commands inside, reads
 * what they left, and makes sure nothing of it outlives the Sandbox object. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <linux/loop.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "internal.h"

#ifndef VEXA_SANDBOX_BIN_DIR
#define VEXA_SANDBOX_BIN_DIR "build/bin"
#endif

namespace vexa::sandbox {

using namespace detail;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> g_counter{0};

/* Is loop device N still attached to one of our images? */
bool LoopStillOurs(int n, const std::string &token)
{
    std::string backing;
    if (!GetFile("/sys/block/loop" + std::to_string(n) + "/loop/backing_file", &backing)) return false;
    return backing.find(token) != std::string::npos;
}

void SetNonBlocking(int fd)
{
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

[[noreturn]] void ChildFail(int fd, const char *what)
{
    std::string msg = std::string(what) + ": " + strerror(errno);
    if (fd >= 0) WriteAll(fd, msg);
    _exit(127);
}

/* What every command inside starts with; the options add to it. */
std::vector<std::string> CleanEnvironment()
{
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C", "SHELL=/bin/sh", "USER=root", "LOGNAME=root"};
}

/* A command ready for execve: its vectors (pointing into strings the caller keeps) and the paths
 * to try in turn, a bare name along the appliance's PATH. */
struct ExecPlan {
    std::vector<char *> argv, envp;
    std::vector<std::string> candidates;
};

ExecPlan PlanExec(const std::vector<std::string> &command, const std::vector<std::string> &env)
{
    ExecPlan plan;
    for (const auto &a : command) plan.argv.push_back(const_cast<char *>(a.c_str()));
    plan.argv.push_back(nullptr);
    for (const auto &e : env) plan.envp.push_back(const_cast<char *>(e.c_str()));
    plan.envp.push_back(nullptr);
    if (command[0].find('/') != std::string::npos)
        plan.candidates.push_back(command[0]);
    else
        for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) plan.candidates.push_back(dir + command[0]);
    return plan;
}

/* The appliance as a process enters it. */
struct Entry {
    int mntns, ipcns, root;
};

/* The pipes between Run and its command: standard input, output and error (none when the
 * command uses the caller's terminal), and the report of a failure before the exec. */
struct RunPipes {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
};

RunPipes OpenRunPipes(bool inherit_stdio)
{
    RunPipes p;
    if (!inherit_stdio)
        Check(pipe2(p.in, O_CLOEXEC) == 0 && pipe2(p.out, O_CLOEXEC) == 0 && pipe2(p.err, O_CLOEXEC) == 0, "pipe");
    Check(pipe2(p.report, O_CLOEXEC) == 0, "pipe");
    return p;
}

/* While a command has the caller's terminal, ^C and ^\ are its alone. */
class TerminalSignalsIgnored {
public:
    explicit TerminalSignalsIgnored(bool active) : active_(active)
    {
        if (!active_) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &old_int_);
        sigaction(SIGQUIT, &ignore, &old_quit_);
    }
    ~TerminalSignalsIgnored()
    {
        if (!active_) return;
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGQUIT, &old_quit_, nullptr);
    }
    TerminalSignalsIgnored(const TerminalSignalsIgnored &) = delete;
    TerminalSignalsIgnored &operator=(const TerminalSignalsIgnored &) = delete;

private:
    bool active_;
    struct sigaction old_int_ {}, old_quit_ {};
};

/* In the forked child: enters the appliance and its working folder, takes the pipes as its
 * standard files and runs the first candidate that execs; a failure before that is written to
 * the report pipe. */
[[noreturn]] void ExecInside(const Entry &at, const RunOptions &o, const RunPipes &p, const ExecPlan &plan,
                             const std::string &name)
{
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    int rep = p.report[1];
    if (setns(at.mntns, CLONE_NEWNS) != 0) ChildFail(rep, "setns mnt");
    if (setns(at.ipcns, CLONE_NEWIPC) != 0) ChildFail(rep, "setns ipc");
    if (fchdir(at.root) != 0 || chroot(".") != 0) ChildFail(rep, "chroot");
    if (chdir(o.cwd.c_str()) != 0) ChildFail(rep, ("chdir " + o.cwd).c_str());
    if (!o.inherit_stdio) {
        setpgid(0, 0);
        dup2(p.in[0], 0);
        dup2(p.out[1], 1);
        dup2(p.err[1], 2);
    }
    if (rep != 3) {
        if (dup3(rep, 3, O_CLOEXEC) < 0) _exit(127);
        rep = 3;
    }
    close_range(4, ~0U, 0);
    for (const auto &c : plan.candidates) execve(c.c_str(), plan.argv.data(), plan.envp.data());
    ChildFail(rep, ("cannot run " + name).c_str());
}

/* Closes the child's ends of the pipes; returns what the child reported before its exec (the
 * report pipe closes at the exec). */
std::string CloseChildEnds(RunPipes *p)
{
    close(p->report[1]);
    for (int fd : {p->in[0], p->out[1], p->err[1]})
        if (fd >= 0) close(fd);
    std::string failure = ReadAll(p->report[0]);
    close(p->report[0]);
    return failure;
}

/* Reads what *FD holds now into TEXT; closes it (-1) at its end or on an error. */
void ReadAvailable(int *fd, std::string *text)
{
    if (*fd < 0) return;
    char buf[65536];
    ssize_t got;
    while ((got = read(*fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(got));
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        close(*fd);
        *fd = -1;
    }
}

/* Writes what the pipe *FD takes of INPUT from *SENT on; closes it (-1) when all is sent or on an
 * error. */
void FeedInput(int *fd, const std::string &input, size_t *sent)
{
    if (*fd < 0) return;
    ssize_t w = write(*fd, input.data() + *sent, input.size() - *sent);
    if (w > 0) *sent += static_cast<size_t>(w);
    if (*sent == input.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) {
        close(*fd);
        *fd = -1;
    }
}

/* Feeds the command its input and collects its output until it has exited and its pipes are
 * closed, calling DRAIN (the appliance's log) on every wake. A command past its timeout is
 * killed with its group; output still coming after the exit is read for two seconds at most
 * (something it left may hold the pipes). Returns the wait status. */
int Supervise(pid_t pid, RunPipes *p, const RunOptions &o, int log_fd, const std::function<void()> &drain,
              RunResult *r)
{
    int &in = p->in[1], &out = p->out[0], &err = p->err[0];
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    SetNonBlocking(in);
    SetNonBlocking(out);
    SetNonBlocking(err);
    size_t sent = 0;
    if (in >= 0 && o.input.empty()) {
        close(in);
        in = -1;
    }
    bool exited = false;
    int status = 0;
    auto deadline = Clock::now() + o.timeout;
    auto exit_time = Clock::now();
    for (;;) {
        auto now = Clock::now();
        if (!exited && now > deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            r->timed_out = true;
            deadline = now + std::chrono::hours(1);
        }
        if (exited && (out < 0 && err < 0)) break;
        if (exited && now > exit_time + std::chrono::seconds(2)) break;  /* something it left holds the pipes */
        struct pollfd fds[5];
        int n = 0;
        fds[n++] = {pidfd, static_cast<short>(exited || pidfd < 0 ? 0 : POLLIN), 0};
        fds[n++] = {log_fd, POLLIN, 0};
        fds[n++] = {out, POLLIN, 0};
        fds[n++] = {err, POLLIN, 0};
        fds[n++] = {in, POLLOUT, 0};
        poll(fds, static_cast<nfds_t>(n), pidfd < 0 ? 50 : 200);
        drain();
        ReadAvailable(&out, &r->out);
        ReadAvailable(&err, &r->err);
        FeedInput(&in, o.input, &sent);
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            exit_time = Clock::now();
        }
    }
    for (int fd : {in, out, err, pidfd})
        if (fd >= 0) close(fd);
    return status;
}

}  // namespace

std::string BinDir()
{
    const char *env = getenv("VEXA_BIN_DIR");
    return env && *env ? env : VEXA_SANDBOX_BIN_DIR;
}

void UseBinDirOfThisProgram()
{
    const char *env = getenv("VEXA_BIN_DIR");
    if (env && *env) return;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    setenv("VEXA_BIN_DIR", dirname(self), 1);
}

bool Available(std::string *why)
{
    auto no = [&](const std::string &reason) {
        if (why) *why = reason;
        return false;
    };
    if (geteuid() != 0) return no("needs root (loop devices, mounts, namespaces)");
    if (access("/dev/loop-control", R_OK | W_OK) != 0) return no("no /dev/loop-control");
    for (const char *tool : {"/usr/sbin/mke2fs", "/usr/sbin/sfdisk"})
        if (access(tool, X_OK) != 0) return no(std::string("missing ") + tool + " (e2fsprogs, fdisk)");
    if (access((BinDir() + "/sandbox-standin").c_str(), X_OK) != 0)
        return no("missing " + BinDir() + "/sandbox-standin (build it)");
    pid_t pid = fork();
    if (pid < 0) return no("fork failed");
    if (pid == 0) _exit(unshare(CLONE_NEWNS | CLONE_NEWIPC) == 0 ? 0 : 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return no("cannot make a private mount namespace");
    return true;
}

Sandbox::Sandbox(const Scenario &scenario) : scenario_(scenario)
{
    token_ = "vexa-sandbox-" + std::to_string(getpid()) + "-" + std::to_string(g_counter++);
    log_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Check(log_ >= 0, "socket");
    int big = 8 << 20;
    if (setsockopt(log_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
        setsockopt(log_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    int ctrl[2], status[2];
    Check(pipe2(ctrl, O_CLOEXEC) == 0 && pipe2(status, O_CLOEXEC) == 0, "pipe");
    std::string bin_dir = BinDir();
    holder_ = fork();
    if (holder_ < 0) {
        close(log_);
        Fail("fork");
    }
    if (holder_ == 0) {
        close(ctrl[1]);
        close(status[0]);
        HolderSetup setup;
        setup.scenario = &scenario_;
        setup.token = token_;
        setup.bin_dir = bin_dir;
        setup.ctrl_read = ctrl[0];
        setup.status_write = status[1];
        setup.log_socket = log_;
        HolderMain(setup);
    }
    close(ctrl[0]);
    close(status[1]);
    ctrl_ = ctrl[1];
    std::string report = ReadAll(status[0]);
    close(status[0]);
    std::istringstream in(report);
    std::string word;
    in >> word;
    if (word != "ok") {
        Teardown();
        throw std::runtime_error("appliance sandbox: " + (report.empty() ? "holder died" : report));
    }
    for (int n; in >> n;) loops_.push_back(n);
    std::string proc = "/proc/" + std::to_string(holder_);
    root_ = open((proc + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    mntns_ = open((proc + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    ipcns_ = open((proc + "/ns/ipc").c_str(), O_RDONLY | O_CLOEXEC);
    if (root_ < 0 || mntns_ < 0 || ipcns_ < 0) {
        Teardown();
        Fail("appliance sandbox: enter " + proc);
    }
    flag_ = Resolve("/proc/sys/kernel/vexa_install_flag", O_RDONLY | O_NONBLOCK);
    SetNonBlocking(log_);
}

Sandbox::~Sandbox() { Teardown(); }

void Sandbox::Teardown()
{
    for (int *fd : {&flag_, &root_, &mntns_, &ipcns_, &log_, &ctrl_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (holder_ > 0) {
        /* The holder ends what is left inside when the control pipe closes; a stuck one is killed. */
        auto until = Clock::now() + std::chrono::seconds(20);
        int status;
        while (waitpid(holder_, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                kill(holder_, SIGKILL);
                waitpid(holder_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        holder_ = -1;
    }
    /* The loop devices detach themselves once the namespace is gone; detach any that did not. */
    auto until = Clock::now() + std::chrono::seconds(10);
    for (int n : loops_) {
        while (LoopStillOurs(n, token_) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (LoopStillOurs(n, token_)) {
            int fd = open(("/dev/loop" + std::to_string(n)).c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                ioctl(fd, LOOP_CLR_FD, 0);
                close(fd);
            }
        }
    }
}

int Sandbox::Resolve(const std::string &path, int flags, mode_t mode) const
{
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    std::string rel = path;
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    if (rel.empty()) rel.push_back('.');  // GCC 12 -O3: false -Wrestrict on rel = "."
    /* "/proc/self" would be the test process (and its mount table the host's): answer for a
     * process inside, the holder */
    const std::string holder = "proc/" + std::to_string(holder_);
    if (rel == "proc/mounts") rel = holder + "/mounts";
    else if (rel == "proc/self" || rel.rfind("proc/self/", 0) == 0) rel = holder + rel.substr(9);
    return static_cast<int>(syscall(SYS_openat2, root_, rel.c_str(), &how, sizeof how));
}

RunResult Sandbox::Run(const std::vector<std::string> &command, const RunOptions &o)
{
    if (command.empty()) throw std::invalid_argument("Sandbox::Run: empty command");
    RunPipes pipes = OpenRunPipes(o.inherit_stdio);
    std::vector<std::string> env = CleanEnvironment();
    if (const char *term = getenv("TERM"); term && o.inherit_stdio) env.push_back(std::string("TERM=") + term);
    env.insert(env.end(), o.env.begin(), o.env.end());
    const ExecPlan plan = PlanExec(command, env);

    RunResult r;
    int status = 0;
    {
        TerminalSignalsIgnored terminal(o.inherit_stdio);
        pid_t pid = fork();
        Check(pid >= 0, "fork");
        if (pid == 0) ExecInside(Entry{mntns_, ipcns_, root_}, o, pipes, plan, command[0]);
        r.err = CloseChildEnds(&pipes);
        status = Supervise(pid, &pipes, o, log_, [this] { Drain(); }, &r);
    }
    Drain();
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

pid_t Sandbox::ForkInside(const std::function<int()> &fn, const std::string &cwd)
{
    fflush(nullptr);
    pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        if (setns(mntns_, CLONE_NEWNS) != 0 || setns(ipcns_, CLONE_NEWIPC) != 0 || fchdir(root_) != 0 ||
            chroot(".") != 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        int rc = 1;
        try {
            rc = fn();
        } catch (...) {
            rc = 1;
        }
        fflush(nullptr);
        _exit(rc & 0xff);
    }
    return pid;
}

int Sandbox::WaitDraining(pid_t pid, bool block)
{
    int status = 0;
    /* the log is drained meanwhile: a full socket queue would block the child's syslog() */
    for (;;) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return 128 + SIGKILL;  /* reaped elsewhere */
        if (!block) {
            Drain();
            return -1;
        }
        struct pollfd p = {log_, POLLIN, 0};
        poll(&p, 1, 20);
        Drain();
    }
    Drain();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Sandbox::RunFunction(const std::function<int()> &fn) { return WaitDraining(ForkInside(fn), true); }

Process Sandbox::StartFunction(const std::function<int()> &fn) { return Process(this, ForkInside(fn)); }

Process Sandbox::Start(const std::vector<std::string> &command, const RunOptions &o)
{
    if (command.empty()) throw std::invalid_argument("Sandbox::Start: empty command");
    std::vector<std::string> env = CleanEnvironment();
    env.insert(env.end(), o.env.begin(), o.env.end());
    auto child = [&]() -> int {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) dup2(o.output_fd >= 0 && fd == 1 ? o.output_fd : null, fd);
        close_range(3, ~0U, 0);
        const ExecPlan plan = PlanExec(command, env);
        for (const auto &c : plan.candidates) execve(c.c_str(), plan.argv.data(), plan.envp.data());
        return 127;
    };
    return Process(this, ForkInside(child, o.cwd));
}

Process::Process(Process &&other) noexcept
    : sandbox_(std::exchange(other.sandbox_, nullptr)), pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, -1))
{
}

Process &Process::operator=(Process &&other) noexcept
{
    if (this != &other) {
        End();
        sandbox_ = std::exchange(other.sandbox_, nullptr);
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, -1);
    }
    return *this;
}

Process::~Process() { End(); }

void Process::End()
{
    if (pid_ > 0 && status_ < 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        Wait();
    }
}

int Process::Wait()
{
    if (pid_ > 0 && status_ < 0 && sandbox_) status_ = sandbox_->WaitDraining(pid_, true);
    return status_;
}

bool Process::Running()
{
    if (pid_ > 0 && status_ < 0 && sandbox_) status_ = sandbox_->WaitDraining(pid_, false);
    return pid_ > 0 && status_ < 0;
}

void Process::Signal(int sig)
{
    if (pid_ > 0 && status_ < 0) kill(pid_, sig);
}

/* Writes COMMAND to the recorder's control file; it answers when done. */
void Sandbox::RecorderCommand(const std::string &command)
{
    if (scenario_.record.empty())
        throw std::runtime_error("sandbox: recorder " + command + ": the scenario records nothing (Scenario::record)");
    int fd = Resolve("/.sandbox/disks/control", O_WRONLY);
    Check(fd >= 0, "sandbox: open the recorder's control");
    bool ok = WriteAll(fd, command + "\n");
    int e = errno;
    close(fd);
    errno = e;
    Check(ok, "sandbox: recorder " + command);
}

void Sandbox::RecordFromHere()
{
    if (scenario_.record.empty())
        throw std::runtime_error("sandbox: RecordFromHere: the scenario records nothing (Scenario::record)");
    /* what the page caches hold reaches the disks first, so that the base holds it */
    RunResult r = Run({"/bin/sync"});
    if (r.exit_status != 0) throw std::runtime_error("sandbox: /bin/sync failed: " + r.err);
    RecorderCommand("base");
}

void Sandbox::StopRecording() { RecorderCommand("stop"); }

void Sandbox::Drain()
{
    char buf[65536];
    for (;;) {
        ssize_t n = recv(log_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string raw(buf, static_cast<size_t>(n));
        while (!raw.empty() && (raw.back() == '\0' || raw.back() == '\n')) raw.pop_back();
        log_lines_.push_back(ParseLogDatagram(raw));
    }
    if (flag_ >= 0) {
        for (;;) {
            ssize_t n = read(flag_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            flag_bytes_.append(buf, static_cast<size_t>(n));
        }
    }
}

}  // namespace vexa::sandbox
