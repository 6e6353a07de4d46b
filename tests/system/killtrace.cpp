/* killtrace: runs a program under ptrace inside the appliance sandbox, follows every process it
 * starts, and kills it with SIGKILL the moment a described event happens, so that a scenario
 * can stop the real updater at an exact point of its work without guessing with sleeps.
 *
 *   killtrace [--nth N] [--group] EVENT -- PROGRAM [ARGS...]
 *
 * EVENT (the Nth one that matches, N defaulting to 1):
 *   exec:NAME[:ARG]       a process has just become the program whose base name is NAME (one of
 *                         its arguments being exactly ARG); it has not run yet
 *   mount:TARGET[:SOURCE] a mount at TARGET (of SOURCE) has just succeeded; a mount through a
 *                         descriptor counts at the folder the descriptor holds
 *   open:PREFIX           an open of a path that begins with PREFIX is about to happen
 *   rename:PATH           a rename onto PATH is about to happen
 *   sleep                 the program itself (not a child) is about to sleep
 *
 * Only the program is killed, as the kernel's out-of-memory killer would do it: the processes
 * it started run on untraced-in-effect (no more stops) and are waited for. With --group every
 * process of the tree is killed at once, as when a service's whole group is stopped.
 *
 * Prints "killed at: DESCRIPTION" on standard output and exits 0 once every process of the
 * tree has ended; exits 3 (printing "no event; status S") when the program ended without the
 * event, 2 on a usage error or when tracing is impossible. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Event {
    std::string kind, a, b;
};

[[noreturn]] void Usage(const char *why)
{
    fprintf(stderr, "killtrace: %s\n", why);
    exit(2);
}

Event ParseEvent(const std::string &text)
{
    Event e;
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ':')) parts.push_back(part);
    if (parts.empty()) Usage("empty event");
    e.kind = parts[0];
    if (parts.size() > 1) e.a = parts[1];
    if (parts.size() > 2) e.b = parts[2];
    if (e.kind == "sleep") return e;
    if ((e.kind == "exec" || e.kind == "mount" || e.kind == "open" || e.kind == "rename") && !e.a.empty())
        return e;
    Usage("unknown event");
}

/* The NUL-separated arguments of a process, as it was started. */
std::vector<std::string> Cmdline(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    return args;
}

std::string BaseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Joined(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

/* A NUL-terminated string of the tracee's memory (at most 4095 bytes). */
std::string ReadString(pid_t pid, unsigned long addr)
{
    if (!addr) return {};
    char buf[4096];
    struct iovec local = {buf, sizeof(buf) - 1}, remote = {reinterpret_cast<void *>(addr), sizeof(buf) - 1};
    ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) {
        // The string may end near the end of a page: read word by word.
        std::string s;
        for (size_t off = 0; off < sizeof(buf) - 8; off += sizeof(long)) {
            errno = 0;
            long word = ptrace(PTRACE_PEEKDATA, pid, addr + off, nullptr);
            if (errno) break;
            const char *c = reinterpret_cast<const char *>(&word);
            for (size_t i = 0; i < sizeof(long); ++i) {
                if (!c[i]) return s;
                s += c[i];
            }
        }
        return s;
    }
    buf[n] = '\0';
    return buf;
}

bool Starts(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

class Tracer {
public:
    Tracer(Event e, int nth, bool group) : event_(std::move(e)), nth_(nth), group_(group) {}

    int Run(char **argv)
    {
        root_ = fork();
        if (root_ < 0) Usage("fork failed");
        if (root_ == 0) {
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
            raise(SIGSTOP);
            execv(argv[0], argv);
            _exit(127);
        }
        int status = 0;
        if (waitpid(root_, &status, 0) != root_ || !WIFSTOPPED(status)) Usage("the program did not stop");
        const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
                             PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE;
        if (ptrace(PTRACE_SETOPTIONS, root_, nullptr, options) != 0) Usage("PTRACE_SETOPTIONS failed");
        live_.insert(root_);
        Resume(root_, 0);
        Loop();
        if (fired_.empty()) {
            printf("no event; status %d\n", root_status_);
            return 3;
        }
        printf("killed at: %s\nprogram status %d\n", fired_.c_str(), root_status_);
        return 0;
    }

private:
    void Resume(pid_t pid, int sig)
    {
        // Once the kill is done, the rest of the tree runs without stops.
        ptrace(fired_.empty() ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr, sig);
    }

    void Fire(const std::string &what)
    {
        if (!fired_.empty() || ++seen_ < nth_) return;
        fired_ = what;
        if (group_) {
            for (pid_t p : live_) kill(p, SIGKILL);
        } else {
            kill(root_, SIGKILL);
        }
    }

    void OnExec(pid_t pid)
    {
        if (event_.kind != "exec") return;
        char exe[4096];
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        const ssize_t n = readlink(link.c_str(), exe, sizeof(exe) - 1);
        if (n <= 0) return;
        exe[n] = '\0';
        const std::vector<std::string> args = Cmdline(pid);
        if (BaseName(exe) != event_.a) return;
        bool match = event_.b.empty();
        for (size_t i = 1; i < args.size() && !match; ++i)
            match = args[i] == event_.b;
        if (match) Fire("exec " + Joined(args));
    }

    /* A mount through a descriptor ("/proc/self/fd/N") is at the folder that descriptor holds. */
    static std::string MountTarget(pid_t pid, const std::string &target)
    {
        const std::string self_fd = "/proc/self/fd/";
        if (!Starts(target, self_fd)) return target;
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + target.substr(self_fd.size());
        char path[4096];
        const ssize_t n = readlink(link.c_str(), path, sizeof(path) - 1);
        return n > 0 ? std::string(path, static_cast<size_t>(n)) : target;
    }

    void OnSyscall(pid_t pid)
    {
        struct __ptrace_syscall_info info;
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof(info), &info) <= 0) return;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            entries_[pid] = info;
            const long nr = static_cast<long>(info.entry.nr);
            if (event_.kind == "sleep" && pid == root_ && (nr == SYS_clock_nanosleep || nr == SYS_nanosleep))
                Fire("sleep");
            if (event_.kind == "open" && (nr == SYS_openat || nr == SYS_open)) {
                const std::string path = ReadString(pid, nr == SYS_openat ? info.entry.args[1] : info.entry.args[0]);
                if (Starts(path, event_.a)) Fire("open " + path);
            }
            if (event_.kind == "rename" && (nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2)) {
                const std::string to = ReadString(pid, nr == SYS_rename ? info.entry.args[1] : info.entry.args[3]);
                if (to == event_.a) Fire("rename onto " + to);
            }
            return;
        }
        if (info.op != PTRACE_SYSCALL_INFO_EXIT || event_.kind != "mount") return;
        auto it = entries_.find(pid);
        if (it == entries_.end() || static_cast<long>(it->second.entry.nr) != SYS_mount) return;
        if (info.exit.is_error) return;
        const std::string source = ReadString(pid, it->second.entry.args[0]);
        const std::string target = MountTarget(pid, ReadString(pid, it->second.entry.args[1]));
        if (target == event_.a && (event_.b.empty() || source == event_.b))
            Fire("mount " + source + " " + target);
    }

    void Loop()
    {
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, __WALL);
            if (pid < 0) {
                if (errno == EINTR) continue;
                return;  // no process of the tree is left
            }
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                live_.erase(pid);
                entries_.erase(pid);
                if (pid == root_) root_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                continue;
            }
            if (!WIFSTOPPED(status)) continue;
            live_.insert(pid);
            const int sig = WSTOPSIG(status);
            const int ev = status >> 16;
            if (sig == (SIGTRAP | 0x80)) {
                if (fired_.empty()) OnSyscall(pid);
                Resume(pid, 0);
            } else if (sig == SIGTRAP && ev) {
                if (ev == PTRACE_EVENT_EXEC && fired_.empty()) OnExec(pid);
                if (ev == PTRACE_EVENT_FORK || ev == PTRACE_EVENT_VFORK || ev == PTRACE_EVENT_CLONE) {
                    unsigned long child = 0;
                    if (ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &child) == 0) {
                        live_.insert(static_cast<pid_t>(child));
                        if (!fired_.empty() && group_) kill(static_cast<pid_t>(child), SIGKILL);
                    }
                }
                Resume(pid, 0);
            } else if (sig == SIGSTOP) {
                Resume(pid, 0);  // the first stop of a new process of the tree
            } else {
                Resume(pid, sig);
            }
        }
    }

    Event event_;
    int nth_;
    bool group_;
    int seen_ = 0;
    pid_t root_ = -1;
    int root_status_ = -1;
    std::string fired_;
    std::set<pid_t> live_;
    std::map<pid_t, struct __ptrace_syscall_info> entries_;
};

}  // namespace

int main(int argc, char **argv)
{
    int nth = 1;
    bool group = false;
    int i = 1;
    for (; i < argc && Starts(argv[i], "--") && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--group") == 0) {
            group = true;
        } else if (strcmp(argv[i], "--nth") == 0 && i + 1 < argc) {
            nth = atoi(argv[++i]);
        } else {
            Usage("unknown option");
        }
    }
    if (i + 2 >= argc || strcmp(argv[i + 1], "--") != 0) Usage("usage: killtrace [--nth N] [--group] EVENT -- PROGRAM [ARGS...]");
    Event e = ParseEvent(argv[i]);
    setvbuf(stdout, nullptr, _IONBF, 0);
    return Tracer(e, nth > 0 ? nth : 1, group).Run(argv + i + 2);
}
