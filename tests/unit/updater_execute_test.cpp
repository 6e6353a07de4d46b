/*
 * Tests the shell-running helpers. UPDTExecute reduces a command's outcome to 0 or -1.
 * UPDTShellStatus returns the raw wait status, and UPDTShellExitCode returns the exit code, or -1
 * when there is none. A null command gives -1.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "execute.h"
#include "temp_dir.h"

namespace {

using vexa::test::ReadFile;
using vexa::test::TempDir;

TEST(Execute, OnlyAZeroExitIsSuccess)
{
    struct Case {
        const char *cmd;
        int result;
    } cases[] = {
        {"exit 0", 0},
        {"true && exit 0", 0},
        {"exit 3", -1},
        {"exit 255", -1},
        {"/no/such/program", -1},
        // A shell ended by a signal has not succeeded, whatever its status divides to.
        {"kill -KILL $$", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.result, UPDTExecute(c.cmd)) << c.cmd;
    EXPECT_EQ(-1, UPDTExecute(nullptr));
}

TEST(Execute, ShellStatusIsTheRawWaitStatus)
{
    struct Case {
        const char *cmd;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 1", 1 << 8},
        {"exit 3", 3 << 8},
        {"kill -KILL $$", SIGKILL},
    };
    // A normal exit puts the code in the high byte, so exit 3 gives 3 << 8 = 768. A death by
    // signal gives the signal number itself.
    for (const Case &c : cases) EXPECT_EQ(c.status, UPDTShellStatus(c.cmd)) << c.cmd;
    EXPECT_EQ(-1, UPDTShellStatus(nullptr));
    // The exit code of the same runs, for comparison.
    EXPECT_EQ(3, UPDTShellExitCode("exit 3"));
    EXPECT_EQ(-1, UPDTShellExitCode("kill -KILL $$"));
}

TEST(Execute, RunsTheWholeLineThroughTheShell)
{
    TempDir dir;
    const std::string out = dir.Path("out");
    // The quoting and the && chaining need a real shell. The second echo appends, so both lines
    // must appear.
    const std::string cmd = "echo one > '" + out + "' && echo two >> '" + out + "'";
    ASSERT_EQ(0, UPDTExecute(cmd.c_str()));
    EXPECT_EQ("one\ntwo\n", ReadFile(out));
}

}  // namespace
