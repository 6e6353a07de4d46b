/*
 * Exercises VLIBCPopen and VLIBCPclose by starting real programs under /bin and reading or writing
 * through the returned stream. The mode string picks the direction, which of the child's output
 * streams are read, and whether the caller's end keeps close-on-exec. VLIBCPclose must hand back
 * the raw wait status of the child behind a stream it opened, and it fails with an error code
 * otherwise. Further checks cover pipes leaking into later children and the registry lock across
 * fork.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "popen_registry.h"
#include "temp_dir.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"

namespace {

using vexa::test::kEnd;
using vexa::test::ReadAll;
using vexa::test::ReadFile;
using vexa::test::TempDir;
using vexa::test::WaitForContent;

using namespace std::string_literals;

TEST(Popen, ReadModeSelectsStreams)
{
    struct Case {
        const char *mode;
        const char *expected;
    };
    // Standard input is /dev/null in read mode, so read gets nothing.
    const char *script = "read x; echo \"out[$x]\"; echo err >&2";
    // Between B and E the later letter wins: rBE reads only standard error while rEB reads both.
    // The direction letter need not come first, as Bre shows, and the trailing e there is the
    // close-on-exec letter.
    const Case cases[] = {
        {"r", "out[]\n"}, {"rB", "out[]\nerr\n"}, {"rE", "err\n"},
        {"rBE", "err\n"}, {"rEB", "out[]\nerr\n"}, {"Bre", "out[]\nerr\n"},
    };
    for (const Case &c : cases) {
        FILE *f = VLIBCPopen("/bin/sh", c.mode, "-c", script, kEnd);
        ASSERT_NE(nullptr, f) << c.mode;
        EXPECT_EQ(c.expected, ReadAll(f)) << c.mode;
        EXPECT_EQ(0, VLIBCPclose(f)) << c.mode;
    }
}

TEST(Popen, WriteModeFeedsStandardInput)
{
    TempDir dir;
    for (const char *mode : {"w", "wB", "wE"}) {
        const std::string out = dir.Path(std::string("out-") + mode);
        // The file holds only what cat read from the stream, so a match proves the six bytes
        // reached the child's standard input. The noise lines must not turn the close into a
        // failure.
        const std::string script = "/bin/cat > " + out + "; echo noise; echo noise >&2";
        FILE *f = VLIBCPopen("/bin/sh", mode, "-c", script.c_str(), kEnd);
        ASSERT_NE(nullptr, f) << mode;
        ASSERT_EQ(6u, fwrite("hello\n", 1, 6, f));
        EXPECT_EQ(0, VLIBCPclose(f)) << mode;
        EXPECT_EQ("hello\n", ReadFile(out)) << mode;
    }
}

TEST(Popen, PathIsArgumentZero)
{
    // Not the last command, so the shell cannot hand its process over to cat.
    FILE *f = VLIBCPopen("/bin/sh", "r", "-c", "/bin/cat /proc/$$/cmdline; exit 0", "x y", kEnd);
    ASSERT_NE(nullptr, f);
    // The s suffix keeps the embedded NULs, so each argument is compared as its own field, and "x
    // y" stays a single argument.
    EXPECT_EQ("/bin/sh\0-c\0/bin/cat /proc/$$/cmdline; exit 0\0x y\0"s, ReadAll(f));
    EXPECT_EQ(0, VLIBCPclose(f));
}

TEST(Popen, BadModeOrArgumentsFail)
{
    // These are refused: both directions at once, an unknown letter, an empty mode, and a modifier
    // letter with no direction.
    for (const char *mode : {"rw", "x", "", "rq", "B", "e"}) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(nullptr, VLIBCPopen("/bin/true", mode, kEnd)) << mode;
        EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet()) << mode;
    }
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(nullptr, VLIBCPopen(nullptr, "r", kEnd));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(nullptr, VLIBCPopen("/bin/true", nullptr, kEnd));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
}

TEST(Popen, CallerEndLosesCloseOnExecUnlessAsked)
{
    // Only the e letter leaves FD_CLOEXEC set on the stream's descriptor. Without it the flag is
    // cleared in both directions.
    for (auto [mode, cloexec] : {std::pair{"r", false}, {"re", true}, {"w", false}, {"we", true}}) {
        FILE *f = VLIBCPopen("/bin/true", mode, kEnd);
        ASSERT_NE(nullptr, f) << mode;
        int fd_flags = fcntl(fileno(f), F_GETFD);
        EXPECT_EQ(cloexec, (fd_flags & FD_CLOEXEC) != 0) << mode;
        EXPECT_EQ(0, VLIBCPclose(f)) << mode;
    }
}

TEST(Pclose, ReturnsRawWaitStatus)
{
    FILE *f = VLIBCPopen("/bin/sh", "r", "-c", "exit 3", kEnd);
    ASSERT_NE(nullptr, f);
    // 768 is 3 << 8, the wait status for exit code 3, and not the exit code itself.
    EXPECT_EQ(768, VLIBCPclose(f));

    TempDir dir;
    f = VLIBCPopen(dir.Path("missing").c_str(), "r", kEnd);
    ASSERT_NE(nullptr, f);
    // A program that cannot be started still yields a stream. The child then ends with code 127,
    // so the status is 127 << 8 = 32512.
    EXPECT_EQ(127 << 8, VLIBCPclose(f));
    // A bare name is not looked up along PATH.
    f = VLIBCPopen("true", "r", kEnd);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(127 << 8, VLIBCPclose(f));

    f = VLIBCPopen("/bin/sh", "r", "-c", "kill -KILL $$", kEnd);
    ASSERT_NE(nullptr, f);
    int status = VLIBCPclose(f);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGKILL, WTERMSIG(status));
}

TEST(Pclose, ForeignOrNullStreamFails)
{
    FILE *foreign = fopen("/dev/null", "r");
    ASSERT_NE(nullptr, foreign);
    VLIBCErrSet(0, nullptr, 0);
    // A stream from plain fopen has no child recorded for it, so the close is refused.
    EXPECT_EQ(-1, VLIBCPclose(foreign));
    EXPECT_EQ(ERR_PCLOSE, VLIBCErrGet());
    fclose(foreign);

    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(-1, VLIBCPclose(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
}

TEST(Pclose, ChildReapedElsewhereIsAFailure)
{
    // An ignored SIGCHLD makes the kernel reap the child: its status is lost, never a success.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(0, sigaction(SIGCHLD, &ignore, &old));
    FILE *f = VLIBCPopen("/bin/sh", "r", "-c", "exit 3", kEnd);
    ASSERT_NE(nullptr, f);
    // The stream is read to its end before the close, so the child has finished and the kernel has
    // discarded its status.
    EXPECT_EQ("", ReadAll(f));
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(-1, VLIBCPclose(f));
    EXPECT_EQ(ERR_PCLOSE, VLIBCErrGet());
    sigaction(SIGCHLD, &old, nullptr);
}

TEST(Popen, LaterChildHoldsNoEarlierPipe)
{
    TempDir dir;
    // A reader of the first pipe gets its end while a second child is still running.
    FILE *first = VLIBCPopen("/bin/sh", "r", "-c", "echo one", kEnd);
    ASSERT_NE(nullptr, first);
    // cat reads until its input is closed, so this child stays alive through the checks below
    // until its own close at the end.
    FILE *running = VLIBCPopen("/bin/cat", "w", kEnd);
    ASSERT_NE(nullptr, running);
    EXPECT_EQ("one\n", ReadAll(first));
    EXPECT_EQ(0, VLIBCPclose(first));

    // The write end kept by the caller is the one that matters: a later child holding it
    // would keep the first program from ever seeing the end of its input.
    FILE *writer = VLIBCPopen("/bin/sh", "w", "-c", ("/bin/cat > " + dir.Path("out1")).c_str(), kEnd);
    ASSERT_NE(nullptr, writer);
    struct stat pipe_st {};
    // The pipe's inode names it in the /proc descriptor links as pipe:[inode], which the check on
    // held looks for.
    ASSERT_EQ(0, fstat(fileno(writer), &pipe_st));
    const std::string links = dir.Path("links");
    // Writing to a temporary name and renaming means the poll below never sees a half-written
    // list. The trailing cat keeps the second child alive until it is closed.
    const std::string script =
        "/bin/readlink /proc/$$/fd/* > " + links + ".tmp; /bin/mv " + links + ".tmp " + links + "; /bin/cat > /dev/null";
    FILE *second = VLIBCPopen("/bin/sh", "w", "-c", script.c_str(), kEnd);
    ASSERT_NE(nullptr, second);
    std::string held;
    // At most 400 polls 50 ms apart, about 20 seconds, before giving up.
    for (int i = 0; i < 400 && (held = ReadFile(links)).empty(); ++i) usleep(50 * 1000);
    ASSERT_NE("", held);
    ASSERT_EQ(std::string::npos, held.find("pipe:[" + std::to_string(pipe_st.st_ino) + "]")) << held;

    // Closing the writer ends cat's input, so out1 can hold the full line only if no other process
    // still holds that write end.
    fputs("data\n", writer);
    EXPECT_EQ(0, VLIBCPclose(writer));
    EXPECT_EQ("data\n", ReadFile(dir.Path("out1")));
    EXPECT_EQ(0, VLIBCPclose(second));
    EXPECT_EQ(0, VLIBCPclose(running));
}

TEST(PopenRegistry, ChildOfAForkMadeUnderTheLockCanTakeIt)
{
    // As if another thread held the registry while this one forked.
    fflush(nullptr);
    vexa::PopenRegistryLock();
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);  // a child left with the lock taken would spin: end it instead
        // This succeeds only if the child, forked while the lock was taken, can still take the
        // registry lock inside VLIBCPopen.
        FILE *f = VLIBCPopen("/bin/true", "r", kEnd);
        _exit(f && VLIBCPclose(f) == 0 ? 0 : 1);
    }
    // The parent releases its lock only after the fork, so the child starts with the lock marked
    // as held.
    vexa::PopenRegistryUnlock();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "child killed by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
