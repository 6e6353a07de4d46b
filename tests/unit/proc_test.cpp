/*
 * Covers the process helpers: VLIBCExecl and VLIBCExecl4 run a program and return its exit status,
 * and VLIBCProcFork forks with flags that shape the child. The child's environment, standard
 * streams, inherited descriptors, session, directory, priority and detachment are each observed
 * from inside the child, often through its /proc entries. Smaller checks cover VLIBCProcAlive,
 * VLIBCProcWrite and VLIBCProcFgets, which must set ERR_BAD_PARAMETER on bad input and leave errno
 * as the caller had it. SigchldAction and EnvVar change process-wide state for one test and
 * restore it on scope exit, so tests that use them must not overlap.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "child_process.h"
#include "raii.h"
#include "temp_dir.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"

namespace {

using vexa::test::kEnd;
using vexa::test::ReadFile;
using vexa::test::RunInChild;
using vexa::test::TempDir;
using vexa::test::WaitForContent;
using vexa::test::WriteFile;

using namespace std::string_literals;

// This flags value is passed through unchanged for the cp calls and the directory case below.
constexpr int kProgramCopyFlags = 0xAB;

/* Sets one SIGCHLD action for a test and puts the old one back. */
class SigchldAction {
public:
    // The previous action is saved into old_ so that the destructor can restore it exactly,
    // including its flags.
    SigchldAction(void (*handler)(int), int flags)
    {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sa.sa_flags = flags;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGCHLD, &sa, &old_);
    }
    ~SigchldAction() { sigaction(SIGCHLD, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

/* Sets or removes one environment variable for a test. */
class EnvVar {
public:
    // The old value is copied into a string because the pointer from getenv may be overwritten by
    // the setenv or unsetenv that follows. A null value removes the variable.
    EnvVar(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvVar()
    {
        // A variable that did not exist before is removed again rather than set to an empty value.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the caller's pointer is kept, so the name must outlive the object. The tests pass
    // literals.
    const char *name_;
    std::optional<std::string> old_;
};

TEST(Execl, CopyWithProgramFlagsReturnsCpExitStatus)
{
    TempDir dir;
    WriteFile(dir.Path("src"), "payload");
    EXPECT_EQ(0, VLIBCExecl("/bin/cp", kProgramCopyFlags, "-af", dir.Path("src").c_str(),
                            dir.Path("dst").c_str(), kEnd));
    EXPECT_EQ("payload", ReadFile(dir.Path("dst")));
    // cp's own failure status comes back unchanged.
    EXPECT_EQ(1, VLIBCExecl("/bin/cp", kProgramCopyFlags, "-af", dir.Path("missing").c_str(),
                            dir.Path("dst2").c_str(), kEnd));
}

TEST(Execl, ReturnsExitStatus)
{
    // The exit codes span the full 0 to 255 range. Note that 255 cannot be told apart from a
    // program that failed to start.
    for (int code : {0, 3, 200, 255}) {
        std::string script = "exit " + std::to_string(code);
        EXPECT_EQ(code, VLIBCExecl("/bin/sh", 0, "-c", script.c_str(), kEnd)) << code;
    }
}

TEST(Execl, PathIsArgumentZeroAndArgumentsFollowInOrder)
{
    TempDir dir;
    const std::string out = dir.Path("cmdline");
    // Not the last command, so the shell cannot hand its process over to cat.
    const std::string script = "/bin/cat /proc/$$/cmdline > " + out + "; exit 0";
    ASSERT_EQ(0, VLIBCExecl("/bin/sh", 0, "-c", script.c_str(), "a b", "", "c", kEnd));
    // The empty argument survives as its own field, which shows up as two NULs in a row.
    EXPECT_EQ("/bin/sh\0-c\0"s + script + "\0a b\0\0c\0"s, ReadFile(out));
}

TEST(Execl, ProgramThatCannotStartGives255)
{
    TempDir dir;
    // A missing file, a bare name that is not searched along PATH, and a directory all give 255.
    EXPECT_EQ(255, VLIBCExecl(dir.Path("missing").c_str(), 0, kEnd));
    // A bare name is not looked up along PATH.
    EXPECT_EQ(255, VLIBCExecl("sh", 0, "-c", "exit 0", kEnd));
    EXPECT_EQ(255, VLIBCExecl(dir.path().c_str(), kProgramCopyFlags, kEnd));
}

TEST(Execl, ProgramKilledBySignalGivesMinusOneAndSystemCode)
{
    VLIBCErrSet(0, nullptr, 0);
    // A death by signal has no exit code, so the call returns -1 and records ERR_SYSTEM together
    // with the source file that set it.
    EXPECT_EQ(-1, VLIBCExecl("/bin/sh", 0, "-c", "kill -KILL $$", kEnd));
    EXPECT_EQ(ERR_SYSTEM, VLIBCErrGet());
    EXPECT_STREQ("lib/proc/execl.cpp", VLIBCErrGetFile());
}

TEST(Execl, NoChildWaitIsLiftedForTheCallAndPutBack)
{
    // With SA_NOCLDWAIT in place the kernel could discard the child's status. The call still gets
    // 7, and afterwards the flag is found set again.
    SigchldAction action(SIG_DFL, SA_NOCLDWAIT);
    EXPECT_EQ(7, VLIBCExecl("/bin/sh", 0, "-c", "exit 7", kEnd));
    struct sigaction now {};
    ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &now));
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT);
}

TEST(Execl, IgnoredSigchldIsLiftedForTheCallAndPutBack)
{
    // Left ignored, the kernel would reap the child and its failure would read as success.
    SigchldAction action(SIG_IGN, 0);
    EXPECT_EQ(7, VLIBCExecl("/bin/sh", 0, "-c", "exit 7", kEnd));
    struct sigaction now {};
    ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &now));
    EXPECT_EQ(SIG_IGN, now.sa_handler);
}

TEST(Execl4, RunsFromRootWithArgumentsUpToFirstNull)
{
    TempDir dir;
    const std::string script =
        "pwd > " + dir.Path("pwd") + "; /bin/cat /proc/$$/cmdline > " + dir.Path("cmdline") + "; exit 4";
    // The first null ends the argument list, so "ignored" never reaches the program. pwd shows
    // that the child ran from the root directory.
    EXPECT_EQ(4, VLIBCExecl4("/bin/sh", "-c", script.c_str(), nullptr, "ignored"));
    EXPECT_EQ("/\n", ReadFile(dir.Path("pwd")));
    EXPECT_EQ("/bin/sh\0-c\0"s + script + "\0"s, ReadFile(dir.Path("cmdline")));
    // With no arguments after the path, the program gets only its path as argument zero. Because
    // the file is missing, the result is 255.
    EXPECT_EQ(255, VLIBCExecl4(dir.Path("missing").c_str(), nullptr, nullptr, nullptr, nullptr));
}

TEST(ProcFork, CleanEnvKeepsOnlyPath)
{
    struct Case {
        const char *path;
        std::string expected;
    };
    // PROC_CLEAN_ENV leaves the child nothing but PATH, copied from the caller when set. When PATH
    // is unset, the child's environment is empty.
    const Case cases[] = {
        {"/usr/bin:/bin", "PATH=/usr/bin:/bin\0"s},
        {nullptr, ""},
    };
    TempDir dir;
    EnvVar secret("VEXA_TEST_SECRET", "1");
    for (const Case &c : cases) {
        // Constructed inside the loop, so PATH is restored after each case before the next one
        // sets it.
        EnvVar path("PATH", c.path);
        const std::string out = dir.Path("environ");
        const std::string script = "/bin/cat /proc/$$/environ > " + out + "; exit 0";
        ASSERT_EQ(0, VLIBCExecl("/bin/sh", PROC_CLEAN_ENV, "-c", script.c_str(), kEnd));
        EXPECT_EQ(c.expected, ReadFile(out)) << (c.path ? c.path : "(unset)");
    }
    // Only the child's environment was cleared.
    EXPECT_STREQ("1", getenv("VEXA_TEST_SECRET"));
}

TEST(ProcFork, NullStdioPutsDevNullOnStandardStreams)
{
    TempDir dir;
    // The links are read in a subshell so that the shell's own descriptors stay as given.
    const std::string script =
        "x=$(/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$x\" > " + dir.Path("links");
    ASSERT_EQ(0, VLIBCExecl("/bin/sh", PROC_NULL_STDIO, "-c", script.c_str(), kEnd));
    EXPECT_EQ("/dev/null\n/dev/null\n/dev/null\n", ReadFile(dir.Path("links")));
}

TEST(ProcFork, CloseFdsClosesInheritedDescriptors)
{
    TempDir dir;
    WriteFile(dir.Path("f"), "x");
    // Opened without O_CLOEXEC, the descriptor would normally be inherited by a child.
    vexa::UniqueFd fd(open(dir.Path("f").c_str(), O_RDONLY));  // inheritable: no O_CLOEXEC
    ASSERT_TRUE(fd);
    const std::string script = "[ -e /proc/$$/fd/" + std::to_string(fd.get()) + " ]";
    // The shell test gives 0 when the descriptor exists in the child. It is still there with no
    // flags and with PROC_CLOSE_LOCKS, and gone only with PROC_CLOSE_FDS.
    EXPECT_EQ(0, VLIBCExecl("/bin/sh", 0, "-c", script.c_str(), kEnd));
    EXPECT_EQ(0, VLIBCExecl("/bin/sh", PROC_CLOSE_LOCKS, "-c", script.c_str(), kEnd));
    EXPECT_EQ(1, VLIBCExecl("/bin/sh", PROC_CLOSE_FDS, "-c", script.c_str(), kEnd));
}

TEST(ProcFork, ChildSessionAndDirectory)
{
    // Flushing stdio before a fork keeps pending output from being duplicated into the child.
    fflush(nullptr);
    int pid = VLIBCProcFork(PROC_SETSID | PROC_CHDIR_ROOT);
    if (pid == 0) {
        char cwd[PATH_MAX];
        // The child reports through its exit code, 0 only when it leads its own session and getcwd
        // returns "/".
        _exit(getsid(0) == getpid() && getcwd(cwd, sizeof cwd) && std::string(cwd) == "/" ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcFork, ParentGetsChildPid)
{
    fflush(nullptr);
    int pid = VLIBCProcFork(0);
    // As with fork, 0 marks the child and the parent receives the child's pid. The exit code 9
    // proves the parent waited on the right process.
    if (pid == 0) _exit(9);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(9, WEXITSTATUS(status));
}

TEST(ProcFork, ResetPriorityGivesNiceZero)
{
    // Raising the nice value is allowed to anyone, but going back down to 0 in the child needs
    // root.
    if (geteuid() != 0) GTEST_SKIP() << "lowering the nice value needs privileges";
    // The caller runs at nice 5 in a helper process so this test process keeps its own.
    EXPECT_EQ(0, RunInChild([] {
        if (setpriority(PRIO_PROCESS, 0, 5) != 0) return false;
        int pid = VLIBCProcFork(PROC_RESET_PRIORITY);
        if (pid == 0) {
            // getpriority can legitimately return -1, so errno is cleared to tell a failure apart
            // from a result.
            errno = 0;
            int nice = getpriority(PRIO_PROCESS, 0);
            _exit(nice == 0 && errno == 0 ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }));
}

TEST(ProcFork, DetachReturnsWhileProgramRunsOnAsNoChildOfOurs)
{
    TempDir dir;
    const std::string go = dir.Path("go");
    const std::string out = dir.Path("out");
    // Bounded wait so that the program ends even when the test does not get to "go".
    const std::string script = "i=0; while [ ! -e " + go + " ] && [ $i -lt 400 ]; do /bin/sleep 0.05; i=$((i+1)); done; echo done > " + out;
    // With PROC_DETACH the call returns 0 straight away while the script is still waiting for the
    // go file.
    ASSERT_EQ(0, VLIBCExecl("/bin/sh", PROC_DETACH | PROC_SETSID | PROC_NULL_STDIO, "-c", script.c_str(), kEnd));
    EXPECT_EQ("", ReadFile(out));
    // The program is a grandchild, reparented away: nothing is left for us to wait for.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
    WriteFile(go, "");
    // Creating the go file lets the detached script finish and write its marker, which is then
    // polled for.
    EXPECT_EQ("done\n", WaitForContent(out, "done\n"));
}

TEST(ProcFork, DetachedForkGivesOneToParent)
{
    fflush(nullptr);
    // The side that gets 0 exits at once, while the caller gets 1 rather than a pid.
    int r = VLIBCProcFork(PROC_DETACH | PROC_NULL_STDIO);
    if (r == 0) _exit(0);
    EXPECT_EQ(1, r);
}

TEST(ProcForkCloseIO, ChildStandardStreamsAreDevNull)
{
    EXPECT_EQ(0, RunInChild([] {
        // The check runs inside a helper process so the fork does not happen in the test process
        // itself.
        int pid = VLIBCProcForkCloseIO();
        if (pid == 0) {
            struct stat null_st {};
            if (stat("/dev/null", &null_st) != 0) _exit(1);
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat st {};
                // Each of descriptors 0 to 2 must be a character device with the same device
                // number as /dev/null.
                if (fstat(fd, &st) != 0 || st.st_rdev != null_st.st_rdev || !S_ISCHR(st.st_mode)) _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }));
}

TEST(ProcAlive, ExistingAndGoneProcesses)
{
    EXPECT_EQ(1, VLIBCProcAlive(getpid()));
    EXPECT_EQ(1, VLIBCProcAlive(1));  // exists even where it may not be signalled
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    ASSERT_GT(pid, 0);
    // Once reaped, the pid no longer names a process, so VLIBCProcAlive gives 0.
    ASSERT_EQ(pid, waitpid(pid, nullptr, 0));
    EXPECT_EQ(0, VLIBCProcAlive(pid));
    // Group and broadcast numbers are no single process.
    EXPECT_EQ(0, VLIBCProcAlive(0));
    EXPECT_EQ(0, VLIBCProcAlive(-1));
}

TEST(ProcWrite, BadArgumentsFailAndKeepErrno)
{
    const char data[] = "x";
    struct Case {
        int fd;
        const void *data;
        size_t count;
    };
    // A zero count, null data and a negative descriptor are each refused before any write takes
    // place.
    const Case cases[] = {{1, data, 0}, {1, nullptr, 1}, {-1, data, 1}};
    for (const Case &c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        // The sentinel value shows whether the call touched errno.
        errno = 1234;
        EXPECT_EQ(-1, VLIBCProcWrite(c.fd, c.data, c.count));
        EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
        EXPECT_EQ(1234, errno);
    }
}

TEST(ProcWrite, WritesAndKeepsErrnoOnEitherOutcome)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    vexa::UniqueFd r(fds[0]), w(fds[1]);
    errno = 77;
    // On success the call returns the byte count and errno keeps the caller's 77.
    EXPECT_EQ(5, VLIBCProcWrite(w.get(), "hello", 5));
    EXPECT_EQ(77, errno);
    char buf[8] = {};
    ASSERT_EQ(5, read(r.get(), buf, sizeof buf));
    EXPECT_STREQ("hello", buf);
    // A failed write: the caller's errno still stands.
    EXPECT_EQ(-1, VLIBCProcWrite(r.get(), "x", 1));
    EXPECT_EQ(77, errno);
}

TEST(ProcFgets, ReadsLinesAndKeepsErrno)
{
    TempDir dir;
    WriteFile(dir.Path("f"), "one\ntwo");
    vexa::UniqueFile f(fopen(dir.Path("f").c_str(), "r"));
    ASSERT_TRUE(f);
    char buf[16];
    errno = 55;
    ASSERT_EQ(buf, VLIBCProcFgets(buf, sizeof buf, f.get()));
    EXPECT_STREQ("one\n", buf);
    // A size of 3 leaves room for two characters and the terminating NUL.
    ASSERT_EQ(buf, VLIBCProcFgets(buf, 3, f.get()));
    EXPECT_STREQ("tw", buf);  // cut at size - 1
    ASSERT_EQ(buf, VLIBCProcFgets(buf, sizeof buf, f.get()));
    EXPECT_STREQ("o", buf);
    // At end of file the call gives null, and errno still holds the caller's 55.
    EXPECT_EQ(nullptr, VLIBCProcFgets(buf, sizeof buf, f.get()));
    EXPECT_EQ(55, errno);
}

TEST(ProcFgets, BadArgumentsFail)
{
    vexa::UniqueFile f(fopen("/dev/null", "r"));
    ASSERT_TRUE(f);
    char buf[4];
    struct Case {
        char *buf;
        int size;
        FILE *stream;
    };
    // A size of 0, a negative size, a null buffer and a null stream are each refused.
    const Case cases[] = {{buf, 0, f.get()}, {buf, -1, f.get()}, {nullptr, 4, f.get()}, {buf, 4, nullptr}};
    for (const Case &c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        errno = 99;
        EXPECT_EQ(nullptr, VLIBCProcFgets(c.buf, c.size, c.stream));
        EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
        EXPECT_EQ(99, errno);
    }
}

}  // namespace
