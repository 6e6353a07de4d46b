/* The run after an interrupted one. A power cut leaves the ext2 boot partition as the disk had
 * it, and a backup folder that no ending took away; the next run of the same patch must repair
 * the one and tell an unfinished run's backup from a leftover, and end as a clean run would. */
#include <string>
#include <vector>

#include "flash_patch.h"
#include "system_test.h"

using namespace vexa::sandbox;
using vexa::test::LastRecord;
using vexa::test::RunUpdater;

namespace {

class NextRunTest : public vexa::test::SystemTest {};

const char kUnique[] = "vexa_x86_64_qa310p";
const std::string kPatchDir = "/volume1/upd@te";
const std::string kBackup = "/volume1/vexab@ckup";
const std::string kRetired = "/volume1/vexab@ckup.retired";
const std::vector<std::string> kSet = {"zImage", "rd.gz", "grub_cksum.vexa"};

std::string PatchVersion()
{
    return std::string("unique=\"") + kUnique + "\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
           "buildphase=\"2\"\nproductversion=\"6.2\"\nbuildnumber=\"7400\"\nextractsize=\"1000\"\n"
           "packageextractsize=\"10\"\nindexdbextractsize=\"0\"\nvexahdpackimgextractsize=\"0\"\n";
}

Files Set(const std::string &which)
{
    return {{"zImage", File(which + " kernel")},
            {"rd.gz", File(which + " ramdisk")},
            {"grub_cksum.vexa", File(which + " grub sums")}};
}

/* A QA310+ on build 7321 whose boot partition holds set (listed by the caller). */
Scenario Appliance(const Files &boot)
{
    Scenario s;
    s.version = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
                "buildnumber=\"7321\"\n";
    s.vexainfo = std::string("unique=\"") + kUnique + "\"\n";
    s.boot2 = boot;
    return s;
}

/* Sh runs a command line inside the appliance and expects it to succeed. */
RunResult Sh(Sandbox &sb, const std::string &line)
{
    RunResult r = sb.Run({"/bin/sh", "-c", line});
    EXPECT_EQ(0, r.exit_status) << line << "\n" << r.out << r.err;
    return r;
}

/* The checksum list of the set in dir, as an install or a backup leaves it. */
void List(Sandbox &sb, const std::string &dir)
{
    Sh(sb, "/.sandbox/bin/patchtool checksum " + dir + " zImage rd.gz grub_cksum.vexa");
}

/* The same on the boot partition, mounted for the moment. */
void ListBootPartition(Sandbox &sb)
{
    Sh(sb, "mkdir -p /tmp/m && mount -t ext2 /dev/vexaboot2 /tmp/m && "
           "/.sandbox/bin/patchtool checksum /tmp/m zImage rd.gz grub_cksum.vexa && umount /tmp/m");
}

/* An xz archive of a small root; or bytes that are no xz stream, so that the staging fails after
 * the flash and the run rolls back. */
std::string RootArchive(Sandbox &sb, bool unpacks)
{
    if (!unpacks) return "not an xz stream";
    Sh(sb, "mkdir -p /tmp/newroot/etc && echo 'new root' > /tmp/newroot/etc/issue && "
           "tar -C /tmp/newroot -cf - . | xz -c > /tmp/root.tar.xz");
    const std::string archive = sb.ReadFile("/tmp/root.tar.xz").value_or("");
    Sh(sb, "rm -rf /tmp/newroot /tmp/root.tar.xz");
    return archive;
}

std::string Patch(Sandbox &sb, bool root_unpacks)
{
    Files files = {{"VERSION", File(PatchVersion())}};
    for (auto &[name, file] : Set("new")) files[name] = file;
    files["hda1.tgz"] = File(RootArchive(sb, root_unpacks));
    return vexa::test::WriteFlashPatch(sb, kPatchDir, files);
}

bool Logged(Sandbox &sb, const std::string &part)
{
    for (const std::string &m : sb.LogMessages())
        if (m.find(part) != std::string::npos) return true;
    return false;
}

std::string BootImage(Sandbox &sb, const std::string &name)
{
    const auto files = vexa::test::BootImages(sb);
    auto it = files.find(name);
    return it == files.end() ? "(absent)" : it->second;
}

/* e2fsck's verdict on the boot partition, without changing it. */
int CheckOnly(Sandbox &sb) { return sb.Run({"/sbin/e2fsck", "-fn", "/dev/vexaboot2"}).exit_status; }

TEST_F(NextRunTest, TheBootPartitionIsCheckedAndRepairedBeforeItIsWritten)
{
    struct Case {
        const char *what;
        std::string harm;  // done to the unmounted partition before the run
        int code;
        std::string logged;
    } cases[] = {
        // What a removal cut short leaves: an inode that no folder names, which preen mode
        // will not attach by itself.
        {"an unattached inode", "/sbin/debugfs -w -R 'unlink i211Tools.tgz' /dev/vexaboot2", 0,
         "/dev/vexaboot2 was repaired"},
        // A list copy that a dead install left, as whatever a repair made of it.
        {"a leftover of the list's temporary name",
         "mkdir -p /tmp/m && mount -t ext2 /dev/vexaboot2 /tmp/m && mkdir /tmp/m/checksum.vexa.new && "
         "echo half > /tmp/m/checksum.vexa.new/x && umount /tmp/m",
         0, "/sbin/e2fsck -pf /dev/vexaboot2: exit 0"},
        // A feature newer than the checker: it gives no verdict (exit 8), and the run goes on as
        // without a checker, to the mount, which the kernel refuses too; nothing is written.
        {"a file system newer than the checker", "/sbin/debugfs -w -R 'feature FEATURE_I31' /dev/vexaboot2",
         21, "Failed to mount boot partition"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Files boot = Set("old");
        boot["i211Tools.tgz"] = File(std::string(40000, 'n'));
        Sandbox sb(Appliance(boot));
        ListBootPartition(sb);
        const std::string updater = Patch(sb, true);
        Sh(sb, c.harm);
        const std::string before = Sh(sb, "/usr/bin/md5sum < /dev/vexaboot2").out;

        RunResult r = RunUpdater(sb, updater, {});
        EXPECT_EQ(c.code, r.exit_status) << DescribeRun(sb, r);
        EXPECT_TRUE(Logged(sb, c.logged)) << DescribeRun(sb, r);
        if (c.code == 0) {
            EXPECT_EQ("R:0", LastRecord(sb));
            EXPECT_EQ("new kernel", BootImage(sb, "zImage"));
            EXPECT_EQ(0, CheckOnly(sb));
            EXPECT_FALSE(sb.Exists(kBackup));
        } else {
            // Its code is that of the step that first opens the partition.
            EXPECT_EQ("A:-21", LastRecord(sb));
            EXPECT_TRUE(Logged(sb, "/sbin/e2fsck -pf /dev/vexaboot2: exit 8")) << DescribeRun(sb, r);
            EXPECT_FALSE(Logged(sb, "/sbin/e2fsck -fy"));
            EXPECT_EQ(before, Sh(sb, "/usr/bin/md5sum < /dev/vexaboot2").out);
            EXPECT_FALSE(sb.Exists(kBackup));
            EXPECT_EQ("10", sb.InstallFlagWrites());
        }
        EXPECT_EQ(1, sb.SemaphoreValue());
    }
}

/* A backup that the boot partition does not name is never taken for the set of a run that did
 * not end: one that an earlier updater left without a record, or one whose removal a power cut
 * cut short. Beside a partition whose list verifies its images it goes, and the roll back
 * restores what the run found. (The backup of a run that did not end, which the partition does
 * name, is kept: tests/system/roll_back_sequence_test.cpp.) */
TEST_F(NextRunTest, ABackupThePartitionDoesNotNameIsNeverRestored)
{
    struct Case {
        const char *what;
        std::string folder;  // where the earlier set lies on the volume
    } cases[] = {
        {"a backup left without a record", kBackup},
        {"a backup whose removal a power cut cut short", kRetired},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb(Appliance(Set("new")));
        ListBootPartition(sb);
        sb.MakeDir(c.folder);
        for (const auto &[name, file] : Set("old")) sb.WriteFile(c.folder + "/" + name, file);
        List(sb, c.folder);
        const std::string updater = Patch(sb, false);

        RunResult r = RunUpdater(sb, updater, {});
        EXPECT_EQ(26, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ("C:-26", LastRecord(sb));
        EXPECT_FALSE(Logged(sb, "it is kept")) << DescribeRun(sb, r);
        EXPECT_EQ("new kernel", BootImage(sb, "zImage"));
        EXPECT_EQ("new ramdisk", BootImage(sb, "rd.gz"));
        // Every image is back, so the backup goes, under either name; nothing is kept aside.
        EXPECT_FALSE(sb.Exists(kBackup));
        EXPECT_FALSE(sb.Exists(kRetired));
        EXPECT_FALSE(sb.Exists(kBackup + ".kept"));
        EXPECT_EQ(0, CheckOnly(sb));
    }
}

/* A leftover of an ending that cannot be removed is said with rm's status, and the run goes on. */
TEST_F(NextRunTest, ARetiredFolderThatCannotBeRemovedIsLoggedAndTheRunGoesOn)
{
    Scenario s = Appliance(Set("old"));
    s.volumes[0].ext4 = true;
    Sandbox sb(s);
    ListBootPartition(sb);
    sb.MakeDir(kRetired);
    sb.WriteFile(kRetired + "/zImage", File("old kernel"));
    Sh(sb, "/usr/bin/chattr +i " + kRetired + "/zImage");
    const std::string updater = Patch(sb, true);

    RunResult r = RunUpdater(sb, updater, {});
    Sh(sb, "/usr/bin/chattr -i " + kRetired + "/zImage");
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("R:0", LastRecord(sb));
    EXPECT_TRUE(Logged(sb, "fail to remove " + kRetired + " [1]")) << DescribeRun(sb, r);
    EXPECT_EQ("new kernel", BootImage(sb, "zImage"));
}

}  // namespace
