/* The demo runs in both modes as a person would start it (output into a pipe, so as a log),
 * so that it cannot rot: its exit status and the lines that tell what happened. */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system_test.h"

using namespace vexa::sandbox;

namespace {

class DemoTest : public vexa::test::SystemTest {};

struct DemoRun {
    int exit_status = -1;
    std::string out;
};

DemoRun RunDemo(const std::vector<std::string> &args)
{
    const std::string program = BinDir() + "/demo";
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    DemoRun run;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;)
        if (n > 0) run.out.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

bool Has(const DemoRun &r, const std::string &text) { return r.out.find(text) != std::string::npos; }

/* What every run shows, as a log: the stages as they moved, the update log, the timeline. */
void ExpectReadableReport(const DemoRun &r)
{
    EXPECT_EQ(std::string::npos, r.out.find('\r')) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find('\x1b')) << r.out;
    EXPECT_TRUE(Has(r, "checksum list verified")) << r.out;  // patchtool made the patch
    EXPECT_TRUE(Has(r, "P boot device")) << r.out;
    EXPECT_TRUE(Has(r, "Start of the update...")) << r.out;
    EXPECT_TRUE(Has(r, "Timeline")) << r.out;
}

TEST_F(DemoTest, UpdateSucceedsAndShowsWhatChanged)
{
    const DemoRun r = RunDemo({});
    ExpectReadableReport(r);
    EXPECT_EQ(0, r.exit_status) << r.out;
    EXPECT_TRUE(Has(r, "VERDICT: success")) << r.out;
    EXPECT_TRUE(Has(r, "=> holds the new boot images")) << r.out;
    EXPECT_TRUE(Has(r, "=> checksum line verified")) << r.out;
    EXPECT_TRUE(Has(r, "Congratulations!! The update has been completed!!")) << r.out;
}

TEST_F(DemoTest, FailingUpdateIsRolledBack)
{
    const DemoRun r = RunDemo({"--fail"});
    ExpectReadableReport(r);
    EXPECT_EQ(0, r.exit_status) << r.out;
    EXPECT_TRUE(Has(r, "VERDICT: failed")) << r.out;
    EXPECT_TRUE(Has(r, "=> back as it was before the update")) << r.out;
    EXPECT_TRUE(Has(r, "(nothing staged)")) << r.out;
    EXPECT_TRUE(Has(r, "Failed to accomplish the update!")) << r.out;
}

TEST(DemoOptions, UnknownOptionIsRefused)
{
    const DemoRun r = RunDemo({"--fial"});
    EXPECT_EQ(2, r.exit_status);
    EXPECT_TRUE(Has(r, "usage: demo [--fail]")) << r.out;
}

}  // namespace
