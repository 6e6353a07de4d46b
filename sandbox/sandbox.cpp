/* The test process's side of the appliance: starts the holder, runs commands inside, reads
 * what they left, and makes sure nothing of it outlives the Sandbox object. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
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

}  // namespace

std::string BinDir()
{
    const char *env = getenv("VEXA_BIN_DIR");
    return env && *env ? env : VEXA_SANDBOX_BIN_DIR;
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
    RunResult r;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2];
    if (!o.inherit_stdio)
        Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
    Check(pipe2(report, O_CLOEXEC) == 0, "pipe");

    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C", "SHELL=/bin/sh",
                                    "USER=root", "LOGNAME=root"};
    if (const char *term = getenv("TERM"); term && o.inherit_stdio) env.push_back(std::string("TERM=") + term);
    env.insert(env.end(), o.env.begin(), o.env.end());
    std::vector<char *> argv, envp;
    for (const auto &a : command) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<std::string> candidates;
    if (command[0].find('/') != std::string::npos)
        candidates.push_back(command[0]);
    else
        for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) candidates.push_back(dir + command[0]);

    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    if (o.inherit_stdio) {
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
    }
    pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        int rep = report[1];
        if (setns(mntns_, CLONE_NEWNS) != 0) ChildFail(rep, "setns mnt");
        if (setns(ipcns_, CLONE_NEWIPC) != 0) ChildFail(rep, "setns ipc");
        if (fchdir(root_) != 0 || chroot(".") != 0) ChildFail(rep, "chroot");
        if (chdir(o.cwd.c_str()) != 0) ChildFail(rep, ("chdir " + o.cwd).c_str());
        if (!o.inherit_stdio) {
            setpgid(0, 0);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
        }
        if (rep != 3) {
            if (dup3(rep, 3, O_CLOEXEC) < 0) _exit(127);
            rep = 3;
        }
        close_range(4, ~0U, 0);
        for (const auto &c : candidates) execve(c.c_str(), argv.data(), envp.data());
        ChildFail(rep, ("cannot run " + command[0]).c_str());
    }
    close(report[1]);
    for (int fd : {in[0], out[1], err[1]})
        if (fd >= 0) close(fd);
    std::string failure = ReadAll(report[0]);  /* ends at the exec */
    close(report[0]);
    r.err = failure;

    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    SetNonBlocking(in[1]);
    SetNonBlocking(out[0]);
    SetNonBlocking(err[0]);
    size_t sent = 0;
    if (in[1] >= 0 && o.input.empty()) {
        close(in[1]);
        in[1] = -1;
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
            r.timed_out = true;
            deadline = now + std::chrono::hours(1);
        }
        if (exited && (out[0] < 0 && err[0] < 0)) break;
        if (exited && now > exit_time + std::chrono::seconds(2)) break;  /* something it left holds the pipes */
        struct pollfd fds[5];
        int n = 0;
        fds[n++] = {pidfd, static_cast<short>(exited || pidfd < 0 ? 0 : POLLIN), 0};
        fds[n++] = {log_, POLLIN, 0};
        fds[n++] = {out[0], POLLIN, 0};
        fds[n++] = {err[0], POLLIN, 0};
        fds[n++] = {in[1], POLLOUT, 0};
        poll(fds, static_cast<nfds_t>(n), pidfd < 0 ? 50 : 200);
        Drain();
        for (int i : {2, 3}) {
            int &fd = i == 2 ? out[0] : err[0];
            std::string &text = i == 2 ? r.out : r.err;
            if (fd < 0) continue;
            char buf[65536];
            ssize_t got;
            while ((got = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                close(fd);
                fd = -1;
            }
        }
        if (in[1] >= 0) {
            ssize_t w = write(in[1], o.input.data() + sent, o.input.size() - sent);
            if (w > 0) sent += static_cast<size_t>(w);
            if (sent == o.input.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) {
                close(in[1]);
                in[1] = -1;
            }
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            exit_time = Clock::now();
        }
    }
    for (int fd : {in[1], out[0], err[0], pidfd})
        if (fd >= 0) close(fd);
    if (o.inherit_stdio) {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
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
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C", "SHELL=/bin/sh",
                                    "USER=root", "LOGNAME=root"};
    env.insert(env.end(), o.env.begin(), o.env.end());
    auto child = [&]() -> int {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) dup2(null, fd);
        close_range(3, ~0U, 0);
        std::vector<char *> argv, envp;
        for (const auto &a : command) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        if (command[0].find('/') != std::string::npos)
            execve(command[0].c_str(), argv.data(), envp.data());
        else
            for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
                execve((dir + command[0]).c_str(), argv.data(), envp.data());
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
