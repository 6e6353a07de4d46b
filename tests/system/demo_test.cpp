/* The demo runs in both modes as a person would start it (output into a pipe, so as a log),
 * so that it cannot rot: its exit status and the lines that tell what happened. */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_program.h"
#include "system_test.h"

using namespace vexa::sandbox;

namespace {

class DemoTest : public vexa::test::SystemTest {};

using DemoRun = vexa::test::HostRun;

DemoRun RunDemo(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {BinDir() + "/demo"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vexa::test::RunHostProgram(argv);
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
    EXPECT_TRUE(Has(r, "  updater-status: update staged for the next boot\n")) << r.out;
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
    EXPECT_TRUE(Has(r, "  updater-status: the last update failed (C 26): ")) << r.out;
}

TEST(DemoOptions, UnknownOptionIsRefused)
{
    const DemoRun r = RunDemo({"--fial"});
    EXPECT_EQ(2, r.exit_status);
    EXPECT_TRUE(Has(r, "usage: demo [--fail]")) << r.out;
}

}  // namespace
