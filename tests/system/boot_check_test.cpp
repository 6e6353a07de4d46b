/* The boot partition's check as one more user of the boot device: it runs inside the flash
 * phase's first opening of the partition, and whatever keeps it from a verdict (a checker that
 * cannot run or fails, no semaphore, no device) lets the run go on as it would without a
 * checker. A stand-in at "/sbin/e2fsck" answers as a row asks and notes how it was called; the
 * real checker's repairs are next_run_test's, the hold around it concurrency_test's. */
#include <regex>
#include <string>
#include <vector>

#include "busy_appliance.h"
#include "flash_patch.h"
#include "system_test.h"
#include "vexa_boot.h"

using namespace vexa::sandbox;
using namespace vexa::test::busy;
using vexa::test::LastRecord;
using vexa::test::RunUpdater;

namespace {

const char kCalls[] = "/tmp/e2fsck.calls";
const char kNoVerdict[] = "/dev/vexaboot2 is not checked: /sbin/e2fsck gave no verdict";
/* One "1" for each opening of the boot partition and one "0" for each closing: the two i211
 * removals, the images, their verification. */
const char kRunFlags[] = "10101010";

/* A checker that notes its mode, then does what preen ("-pf") or repair ("-fy") says. */
File Checker(const std::string &preen, const std::string &repair, mode_t mode = 0755)
{
    return File("#!/bin/sh\necho \"$1\" >> /tmp/e2fsck.calls\ncase \"$1\" in\n-pf) " + preen +
                    " ;;\n-fy) " + repair + " ;;\nesac\nexit 99\n",
                mode);
}

bool Logged(Sandbox &sb, const std::string &part)
{
    for (const std::string &m : sb.LogMessages())
        if (m.find(part) != std::string::npos) return true;
    return false;
}

/* A run on the appliance of the busy scenarios, whose boot partition also holds an i211
 * archive: the first opening then writes. */
Scenario CheckedAppliance(const File &checker)
{
    Scenario s = Appliance(false);
    s.boot2["i211Tools.tgz"] = File("old network tools");
    s.files["/sbin/e2fsck"] = checker;
    return s;
}

struct CheckerCase {
    const char *what;
    File checker;
    std::string calls;                  // the modes it was called with, a line each
    std::vector<std::string> logged;
    int code;                           // the run's exit status
};

const CheckerCase kCheckerCases[] = {
    {"clean", Checker("exit 0", "exit 1"), "-pf\n", {"/sbin/e2fsck -pf /dev/vexaboot2: exit 0"}, 0},
    {"repaired", Checker("exit 4", "exit 1"), "-pf\n-fy\n",
     {"/sbin/e2fsck -fy /dev/vexaboot2: exit 1", "/dev/vexaboot2 was repaired"}, 0},
    {"left with errors by the repair", Checker("echo 'still broken'; exit 4", "exit 4"), "-pf\n-fy\n",
     {"/dev/vexaboot2: still broken", "/dev/vexaboot2 cannot be repaired (e2fsck exit 4)",
      "fail to check boot partition"},
     21},
    // Exit codes that are no verdict on the file system, and no repair after them.
    {"cannot run (127)", Checker("exit 127", "exit 1"), "-pf\n", {"/sbin/e2fsck -pf /dev/vexaboot2: exit 127", kNoVerdict}, 0},
    {"cannot be executed (126)", Checker("exit 126", "exit 1"), "-pf\n",
     {"/sbin/e2fsck -pf /dev/vexaboot2: exit 126", kNoVerdict}, 0},
    {"operational error (8)", Checker("exit 8", "exit 1"), "-pf\n", {"/sbin/e2fsck -pf /dev/vexaboot2: exit 8", kNoVerdict}, 0},
    {"operational error with errors left (12)", Checker("exit 12", "exit 1"), "-pf\n",
     {"/sbin/e2fsck -pf /dev/vexaboot2: exit 12", kNoVerdict}, 0},
    {"usage error (16)", Checker("exit 16", "exit 1"), "-pf\n", {"/sbin/e2fsck -pf /dev/vexaboot2: exit 16", kNoVerdict}, 0},
    {"cancelled (32)", Checker("exit 32", "exit 1"), "-pf\n", {"/sbin/e2fsck -pf /dev/vexaboot2: exit 32", kNoVerdict}, 0},
    {"killed", Checker("kill -KILL $$", "exit 1"), "-pf\n",
     {"/sbin/e2fsck -pf /dev/vexaboot2: killed by signal 9", kNoVerdict}, 0},
    {"the repair fails (8)", Checker("exit 4", "exit 8"), "-pf\n-fy\n",
     {"/sbin/e2fsck -fy /dev/vexaboot2: exit 8", kNoVerdict}, 0},
    {"no program the kernel can start", File("not a program\n", 0755), "",
     {"/sbin/e2fsck -pf /dev/vexaboot2: exit 127", kNoVerdict}, 0},
    {"not executable", Checker("exit 0", "exit 0", 0644), "", {"no /sbin/e2fsck: /dev/vexaboot2 is not checked"}, 0},
};

class BootCheckTest : public vexa::test::SystemTableTest {};

/* Only a verdict of the checker decides; a repair is asked for only after a verdict that
 * says errors were left. A partition that the repair leaves with errors is not written. */
TEST_P(BootCheckTest, OnlyTheCheckersVerdictDecides)
{
    const CheckerCase &c = kCheckerCases[GetParam()];
    Sandbox sb(CheckedAppliance(c.checker));
    const std::string updater = vexa::test::WriteFlashPatch(sb, "/volume1/upd@te", Images("new"));
    const Tree before = sb.BootFiles(2);

    RunResult r = RunUpdater(sb, updater, {});
    EXPECT_EQ(c.code, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ(c.calls, sb.ReadFile(kCalls).value_or(""));
    for (const std::string &part : c.logged) EXPECT_TRUE(Logged(sb, part)) << part << "\n" << DescribeRun(sb, r);
    EXPECT_EQ(1, sb.SemaphoreValue());
    if (c.code == 0) {
        EXPECT_EQ("R:0", LastRecord(sb));
        EXPECT_EQ("kernel new", sb.BootFiles(2)["zImage"]);
        EXPECT_EQ(0u, sb.BootFiles(2).count("i211Tools.tgz"));
        EXPECT_EQ(kRunFlags, sb.InstallFlagWrites());
        EXPECT_FALSE(Logged(sb, "cannot be repaired"));
    } else {
        // Checked as a writer, then given back: nothing of the run's own was written.
        EXPECT_EQ("A:-21", LastRecord(sb));
        EXPECT_EQ(before, sb.BootFiles(2));
        EXPECT_EQ("10", sb.InstallFlagWrites());
        EXPECT_FALSE(sb.Exists("/volume1/vexab@ckup"));
        EXPECT_EQ(std::string::npos, sb.ReadFile("/proc/mounts").value_or("").find("/tmp/bootmnt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Checkers, BootCheckTest, ::testing::Range<size_t>(0, std::size(kCheckerCases)),
                         [](const auto &info) { return vexa::test::TestNameOf(kCheckerCases[info.param].what); });

class BootCheckGoOnTest : public vexa::test::SystemTest {};

/* The IPC namespace takes no semaphore set: each opening logs its failed wait and goes on
 * without the lock, and so without the install flag; the check, which writes the device, is
 * left out, and the run ends as the updater without a checker ends. */
TEST_F(BootCheckGoOnTest, WithoutTheSemaphoreTheRunGoesOnUnchecked)
{
    Sandbox sb(CheckedAppliance(Checker("exit 0", "exit 0")));
    ASSERT_EQ(0, vexa::test::Shell(sb, "echo '250 32000 32 0' > /proc/sys/kernel/sem"));
    ASSERT_EQ(0, sb.RunFunction([] {
        int id = -1;
        return VEXABootSemGet(&id);
    }));
    const std::string updater = vexa::test::WriteFlashPatch(sb, "/volume1/upd@te", Images("new"));

    RunResult r = RunUpdater(sb, updater, {});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("R:0", LastRecord(sb));
    EXPECT_EQ("kernel new", sb.BootFiles(2)["zImage"]);
    EXPECT_TRUE(Logged(sb, "VEXABootSemGet fail"));
    EXPECT_TRUE(Logged(sb, "Wait fail"));
    EXPECT_TRUE(Logged(sb, "/dev/vexaboot2 is not checked without the boot lock"));
    EXPECT_EQ("", sb.ReadFile(kCalls).value_or(""));
    EXPECT_EQ("", sb.InstallFlagWrites());
    EXPECT_EQ(-1, sb.SemaphoreValue());
}

/* No boot partition: not a failure of the check, which cannot open it, but of the opening
 * itself, with its own messages, its install-flag writes and its mount point. */
TEST_F(BootCheckGoOnTest, WithoutTheDeviceTheOpeningFailsAsItsOwn)
{
    Sandbox sb(CheckedAppliance(Checker("exit 0", "exit 0")));
    sb.Remove("/dev/vexaboot2");
    const std::string updater = vexa::test::WriteFlashPatch(sb, "/volume1/upd@te", Images("new"));

    RunResult r = RunUpdater(sb, updater, {});
    EXPECT_EQ(21, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("A:-21", LastRecord(sb));
    const std::vector<std::string> messages = sb.LogMessages();
    const std::regex mount_failed("lib/boot/boot_device_unlock\\.cpp\\([0-9]+\\): failed to mount boot device "
                                  "/dev/vexaboot2 /tmp/bootmnt \\(errno:[0-9]+\\)");
    const std::regex not_mounted("updater/flash/boot_file_remove\\.cpp:[0-9]+ Failed to mount boot partition");
    size_t mount_at = messages.size(), step_at = messages.size();
    for (size_t i = 0; i < messages.size(); ++i) {
        if (std::regex_match(messages[i], mount_failed)) mount_at = i;
        if (std::regex_match(messages[i], not_mounted)) step_at = i;
    }
    ASSERT_LT(mount_at, messages.size()) << DescribeRun(sb, r);
    ASSERT_LT(step_at, messages.size()) << DescribeRun(sb, r);
    EXPECT_LT(mount_at, step_at);
    EXPECT_TRUE(Logged(sb, "/dev/vexaboot2 cannot be opened: not checked"));
    EXPECT_FALSE(Logged(sb, "fail to check boot partition"));
    EXPECT_FALSE(Logged(sb, "fail to read"));
    EXPECT_EQ("", sb.ReadFile(kCalls).value_or(""));
    EXPECT_EQ("10", sb.InstallFlagWrites());
    EXPECT_TRUE(sb.IsDir("/tmp/bootmnt"));
    EXPECT_EQ(1, sb.SemaphoreValue());
    EXPECT_FALSE(sb.Exists("/volume1/vexab@ckup"));
}

}  // namespace
