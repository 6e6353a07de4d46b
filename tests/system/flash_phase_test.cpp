/* The flash phase of an update, its roll back, and the recovery check, as the appliance runs
 * them: real ext2 boot partitions, the real program, checksum lists written by patchtool. */
#include <ctype.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "flash_patch.h"
#include "system_test.h"

using namespace vexa::sandbox;
using vexa::test::LastRecord;
using vexa::test::ProgressRecords;
using vexa::test::RunUpdater;
using vexa::test::Traced;

namespace {

class FlashPhaseTest : public vexa::test::SystemTest {};

using Tree = std::map<std::string, std::string>;

const char kUnique[] = "vexa_x86_64_qa310p";
const std::string kPatchDir = "/volume1/upd@te";
const char kProgress[] = "/tmp/update.progress";
const std::string kBackup = "/volume1/vexab@ckup";
/* Where the firmware step's module unload leaves a copy of the boot partition. */
const std::string kFlashed = "/tmp/flashed";

/* The boot partition before the update: the images a patch replaces, the files it must not
 * leave there, and the old checksum list. */
const Tree kOldBoot = {
    {"zImage", "old kernel"},          {"rd.gz", "old ramdisk"},
    {"vender", "old vendor blob"},     {"grub_cksum.vexa", "old grub sums"},
    {"checksum.vexa", "old list\n"},   {"VERSION", "old version"},
    {"updater", "old updater"},        {"hda1.tgz", "old root"},
};

/* The firmware step unloads its module on every way out: by then the flash phase has closed
 * the boot partition, which this stand-in copies as it is. */
const char kSnapshotRmmod[] =
    "#!/bin/sh\n"
    "mkdir -p /tmp/peek /tmp/flashed\n"
    "mount -t ext2 -o ro /dev/vexaboot2 /tmp/peek && cp -a /tmp/peek/. /tmp/flashed/ && umount /tmp/peek\n"
    "exit 0\n";

std::string SystemVersion(int build)
{
    return "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
           "buildnumber=\"" + std::to_string(build) + "\"\n";
}

std::string PatchVersion()
{
    return std::string("unique=\"") + kUnique + "\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
           "buildphase=\"2\"\nproductversion=\"6.2\"\nbuildnumber=\"7400\"\nextractsize=\"1000\"\n"
           "packageextractsize=\"10\"\nindexdbextractsize=\"0\"\nvexahdpackimgextractsize=\"0\"\n";
}

/* A running system of this build whose boot partition holds kOldBoot. */
Scenario Appliance(int build = 7321)
{
    Scenario s;
    s.version = SystemVersion(build);
    s.vexainfo = std::string("unique=\"") + kUnique + "\"\n";
    for (const auto &[name, text] : kOldBoot) s.boot2[name] = File(text);
    s.files["/sbin/rmmod"] = File(kSnapshotRmmod, 0755);
    return s;
}

/* The images every patch brings. */
Files NewImages()
{
    return {{"VERSION", PatchVersion()},
            {"zImage", "new kernel"},
            {"rd.gz", "new ramdisk"},
            {"grub_cksum.vexa", "new grub sums"}};
}

std::string WritePatch(Sandbox &sb, const Files &files)
{
    return vexa::test::WriteFlashPatch(sb, kPatchDir, files);
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return tolower(c); });
    return s;
}

/* The lines of list that mention each label (any case), label by label. */
std::string LinesFor(const std::string &list, const std::vector<std::string> &labels)
{
    std::string out;
    for (const std::string &label : labels) {
        std::istringstream in(list);
        for (std::string line; std::getline(in, line);)
            if (Lower(line).find(Lower(label)) != std::string::npos) out += line + "\n";
    }
    return out;
}

std::string Without(const std::string &list, const std::string &part)
{
    std::string out;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) == std::string::npos) out += line + "\n";
    return out;
}

int CountLogged(Sandbox &sb, const std::string &part)
{
    int n = 0;
    for (const std::string &m : sb.LogMessages())
        if (m.find(part) != std::string::npos) ++n;
    return n;
}

bool Logged(Sandbox &sb, const std::string &part) { return CountLogged(sb, part) > 0; }

/* Every unlock of a boot partition was paired with one lock. */
void ExpectBootDeviceFree(Sandbox &sb)
{
    EXPECT_EQ(1, sb.SemaphoreValue());
    const std::string flags = sb.InstallFlagWrites();
    EXPECT_FALSE(flags.empty());
    EXPECT_TRUE(std::regex_match(flags, std::regex("(10)*"))) << flags;
}

std::string At(const Tree &tree, const std::string &name)
{
    auto it = tree.find(name);
    return it == tree.end() ? "(absent)" : it->second;
}

TEST_F(FlashPhaseTest, FlashedImagesAreRolledBackWhenTheStagingFails)
{
    Scenario s = Appliance();
    s.boot2["i211Tools.tgz"] = File("old network tools");
    Sandbox sb(s);
    Files files = NewImages();
    files["updater"] = "new updater";
    files["hda1.tgz"] = "new root";  // no xz stream: its decompression fails
    const std::string updater = WritePatch(sb, files);
    // A link planted at the list's scratch name is never written through.
    sb.WriteFile("/volume1/victim", File("untouched"));
    sb.Symlink("/volume1/victim", "/tmp/checksum.vexa.tmp");

    RunResult r = RunUpdater(sb, updater, {}, true);

    // What the flash phase left on the partition.
    const Tree flashed = sb.Tree(kFlashed);
    EXPECT_EQ("new kernel", At(flashed, "zImage")) << DescribeRun(sb, r);
    EXPECT_EQ("new ramdisk", At(flashed, "rd.gz"));
    EXPECT_EQ("new grub sums", At(flashed, "grub_cksum.vexa"));
    EXPECT_EQ("old vendor blob", At(flashed, "vender"));
    const std::string list = sb.ReadFile(kPatchDir + "/checksum.vexa").value_or("");
    EXPECT_EQ(LinesFor(list, {"zImage", "rd.gz", "grub_cksum.vexa"}), At(flashed, "checksum.vexa"));
    for (const char *gone : {"VERSION", "updater", "hda1.tgz", "i211Tools.tgz"})
        EXPECT_EQ(0u, flashed.count(gone)) << gone;
    EXPECT_EQ("untouched", sb.ReadFile("/volume1/victim"));
    EXPECT_TRUE(Logged(sb, "==== Finish flash update ===="));
    ASSERT_EQ(1u, sb.Calls("uboot_do_upd.sh").size());
    EXPECT_EQ(kPatchDir, sb.Calls("uboot_do_upd.sh")[0].cwd);
    if (Traced()) {
        // The decompression shows C 0 as often as it is polled.
        std::vector<std::string> records = ProgressRecords(sb);
        records.erase(std::unique(records.begin(), records.end()), records.end());
        EXPECT_EQ((std::vector<std::string>{"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70",
                                            "P:80", "P:100", "C:0", "C:-26"}),
                  records);
    }

    // The staging that follows fails: a failure after the flash, so the old images are back.
    EXPECT_EQ(26, r.exit_status);
    EXPECT_EQ("C:-26", LastRecord(sb));
    EXPECT_FALSE(sb.Exists("/volume1/VexaUpgrade.tar"));
    Tree old = kOldBoot;
    EXPECT_EQ(old, vexa::test::BootImages(sb));
    EXPECT_TRUE(Logged(sb, "Restoring [zImage]"));
    EXPECT_FALSE(sb.Exists(kBackup));
    ExpectBootDeviceFree(sb);
}

/* The roll back after a failed staging (a root archive that is no xz stream): the backup goes
 * only once every image is back on the partition. */
TEST_F(FlashPhaseTest, RollBackKeepsTheBackupUnlessEveryImageCameBack)
{
    // Copying the kernel back fails, as it would on a failing volume.
    const char kCpFailingForTheKernel[] =
        "#!/bin/sh\n"
        "if [ \"$2\" = /volume1/vexab@ckup/zImage ]; then exit 1; fi\n"
        "exec /.sandbox/real/cp \"$@\"\n";
    struct Case {
        const char *what;
        bool cp_fails_for_kernel;
        std::vector<std::string> not_on_partition;  // files of the patch the partition never had
        bool restore_failed;
    } cases[] = {
        {"a kernel that cannot be copied back", true, {}, true},
        {"files to remove that the partition never had", false, {"updater", "VERSION"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s = Appliance();
        for (const std::string &name : c.not_on_partition) s.boot2.erase(name);
        if (c.cp_fails_for_kernel) {
            s.copies["/.sandbox/real/cp"] = "/usr/bin/cp";
            s.files["/bin/cp"] = File(kCpFailingForTheKernel, 0755);
        }
        Sandbox sb(s);
        Files files = NewImages();
        files["updater"] = "new updater";
        files["hda1.tgz"] = "new root";
        RunResult r = RunUpdater(sb, WritePatch(sb, files), {});

        EXPECT_EQ(26, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ("C:-26", LastRecord(sb));
        const Tree boot = vexa::test::BootImages(sb);
        EXPECT_EQ("old ramdisk", At(boot, "rd.gz"));
        EXPECT_EQ("old grub sums", At(boot, "grub_cksum.vexa"));
        for (const std::string &name : c.not_on_partition) EXPECT_EQ(0u, boot.count(name)) << name;
        EXPECT_EQ(c.restore_failed, Logged(sb, "fail to rollback flash (restore)")) << DescribeRun(sb, r);
        if (c.restore_failed) {
            // The old kernel exists only in the backup now: it stays, and the log says so.
            EXPECT_EQ("new kernel", At(boot, "zImage"));
            EXPECT_EQ("old kernel", sb.ReadFile(kBackup + "/zImage").value_or("(absent)"));
            EXPECT_TRUE(Logged(sb, kBackup + " is kept"));
            // The copy's result is the shell's raw status: exit code 1 reads 256.
            EXPECT_TRUE(Logged(sb, "Copying file [" + kBackup +
                                       "/zImage] as [/tmp/bootmnt/zImage], result[256]"));
        } else {
            EXPECT_EQ("old kernel", At(boot, "zImage"));
            EXPECT_FALSE(sb.Exists(kBackup));
        }
        ExpectBootDeviceFree(sb);
    }
}

/* A run that died during its install left a new kernel beside the old ramdisk under the old
 * list, and a complete backup of the old set. The next run keeps that backup instead of
 * backing up the mix over it, so its roll back brings the old set back. */
/* A complete backup that the partition does not name (an updater that kept no record left it)
 * beside a partition its list does not verify: no roll back may restore it, since no run can
 * tell which run it belongs to, but it may be the last complete set. It is kept for a person
 * until an update verifies the partition; the roll back restores what its run found. */
TEST_F(FlashPhaseTest, ACompleteBackupOutlivesAHalfInstalledPartition)
{
    Scenario s = Appliance();
    s.boot2 = {{"zImage", File("new kernel")}, {"rd.gz", File("old ramdisk")},
               {"grub_cksum.vexa", File("old grub sums")}};
    s.volumes[0].files = {{"vexab@ckup/zImage", File("old kernel")},
                          {"vexab@ckup/rd.gz", File("old ramdisk")},
                          {"vexab@ckup/grub_cksum.vexa", File("old grub sums")}};
    Sandbox sb(s);
    // The old list, on the partition and in the backup: it verifies the old set only.
    RunResult listed = sb.Run({"/bin/sh", "-c",
                               "/.sandbox/bin/patchtool checksum /volume1/vexab@ckup zImage rd.gz grub_cksum.vexa"
                               " && mkdir -p /tmp/m && mount -t ext2 /dev/vexaboot2 /tmp/m"
                               " && cp /volume1/vexab@ckup/checksum.vexa /tmp/m/ && umount /tmp/m"});
    ASSERT_EQ(0, listed.exit_status) << listed.out << listed.err;
    const std::string old_list = sb.ReadFile(kBackup + "/checksum.vexa").value_or("");
    const Tree found = vexa::test::BootImages(sb);
    Files files = NewImages();
    files["hda1.tgz"] = "new root";  // the staging fails after the flash
    RunResult r = RunUpdater(sb, WritePatch(sb, files), {});

    EXPECT_EQ(26, r.exit_status) << DescribeRun(sb, r);
    EXPECT_TRUE(Logged(sb, kBackup + " holds a complete set that no roll back may restore: it is kept as " +
                               kBackup + ".kept"));
    EXPECT_FALSE(Logged(sb, "fail to rollback flash (restore)"));
    EXPECT_EQ(found, vexa::test::BootImages(sb));
    EXPECT_FALSE(sb.Exists(kBackup));
    EXPECT_EQ("old kernel", sb.ReadFile(kBackup + ".kept/zImage").value_or("(absent)"));
    EXPECT_EQ(old_list, sb.ReadFile(kBackup + ".kept/checksum.vexa").value_or("(absent)"));
    ExpectBootDeviceFree(sb);

    // An update that verifies the partition makes it the complete set: the kept one goes.
    sb.Remove(kPatchDir + "/hda1.tgz");
    RunResult done = RunUpdater(sb, WritePatch(sb, NewImages()), {});
    EXPECT_EQ(0, done.exit_status) << DescribeRun(sb, done);
    EXPECT_EQ("new kernel", At(vexa::test::BootImages(sb), "zImage"));
    EXPECT_FALSE(sb.Exists(kBackup + ".kept"));
    EXPECT_FALSE(sb.Exists(kBackup));
}

TEST_F(FlashPhaseTest, EarlyFailuresLeaveTheOldImages)
{
    const std::string kScript = "uboot_do_upd.sh";
    struct Case {
        const char *what;
        Files files;
        std::string drop_line;            // list lines naming this are taken out
        std::vector<std::string> options;
        int code;
        std::string message;
        bool backed_up;                   // the backup folder was written (and stays)
    } cases[] = {
        {"no list line for an image", NewImages(), "rd.gz", {}, 16,
         "Fail to get checksum. [/bin/grep -i -e 'rd.gz' 'checksum.vexa' >> '/tmp/checksum.vexa.tmp']",
         true},
        {"vender is looked up as vendor", NewImages(), "", {}, 16,
         "Fail to get checksum. [/bin/grep -i -e 'vendor' ", true},
        {"no grub_cksum.vexa", NewImages(), "", {}, 19, "Lake of grub_cksum.vexa for upgrade", false},
        {"backup folder read-only", NewImages(), "", {"-r", "/volume2"}, 15,
         "fail to backup images. /bin/cp -f '/tmp/bootmnt/zImage' '/volume2/vexab@ckup/zImage'", false},
        // The shell that runs the boot-loader script ended by a signal: whether the script ran,
        // half ran or never began is unknown, so the run stops before the boot partition is
        // opened. (The script's own exit code, 128 + n when it is killed, is not looked at.)
        {"shell of the boot-loader script killed", NewImages(), "", {}, 19,
         "fail to check if the uboot update is needed", false},
    };
    cases[1].files["vender"] = "new vendor blob";
    cases[2].files.erase("grub_cksum.vexa");
    cases[4].files[kScript] = File("#!/bin/sh\nkill -KILL $PPID\n", 0755);
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s = Appliance();
        s.volumes.push_back(Volume{"/volume2", 16, true, false, {}});
        s.dirs = {"/volume2/vexab@ckup"};
        Sandbox sb(s);
        const std::string updater = WritePatch(sb, c.files);
        // A script of the row's own takes the place of the recording one.
        if (c.files.count(kScript)) sb.WriteFile(kPatchDir + "/" + kScript, c.files.at(kScript));
        if (!c.drop_line.empty()) {
            const std::string path = kPatchDir + "/checksum.vexa";
            sb.WriteFile(path, File(Without(sb.ReadFile(path).value_or(""), c.drop_line)));
        }
        RunResult r = RunUpdater(sb, updater, c.options);
        EXPECT_EQ(c.code, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ("P:-" + std::to_string(c.code), LastRecord(sb));
        EXPECT_TRUE(Logged(sb, c.message)) << DescribeRun(sb, r);
        Tree old = kOldBoot;
        EXPECT_EQ(old, vexa::test::BootImages(sb));
        EXPECT_EQ(c.backed_up ? "old kernel" : "(absent)",
                  sb.ReadFile(kBackup + "/zImage").value_or("(absent)"));
        ExpectBootDeviceFree(sb);
    }
}

TEST_F(FlashPhaseTest, VerificationFailingFiveTimesRollsBack)
{
    Sandbox sb(Appliance());
    const std::string updater = WritePatch(sb, NewImages());
    // The image changes after its list line was written: no install can verify.
    sb.WriteFile(kPatchDir + "/zImage", File("new kernel, changed"));

    RunResult r = RunUpdater(sb, updater, {});
    EXPECT_EQ(21, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("P:-21", LastRecord(sb));
    EXPECT_EQ(5, CountLogged(sb, "file [zImage] is being copied to [/tmp/bootmnt]"));
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(1, CountLogged(sb, "failed to verify images, retry " + std::to_string(attempt)));
    Tree old = kOldBoot;
    EXPECT_EQ(old, vexa::test::BootImages(sb));
    EXPECT_FALSE(sb.Exists(kBackup));
    EXPECT_FALSE(sb.Exists(kFlashed));  // the phase never reached the firmware step
    ExpectBootDeviceFree(sb);
}

TEST_F(FlashPhaseTest, FourFailedVerificationsThenAPassGoOn)
{
    Scenario s = Appliance();
    // The install's closing sync damages the kernel it just wrote, four times in a row.
    s.files["/bin/sync"] = File(
        "#!/bin/sh\n"
        "n=$(cat /tmp/syncs 2>/dev/null || echo 0); n=$((n + 1)); echo $n > /tmp/syncs\n"
        "if [ $n -le 4 ] && [ -f /tmp/bootmnt/zImage ]; then printf x >> /tmp/bootmnt/zImage; fi\n"
        "exit 0\n",
        0755);
    Sandbox sb(s);
    RunResult r = RunUpdater(sb, WritePatch(sb, NewImages()), {});

    EXPECT_EQ(5, CountLogged(sb, "file [zImage] is being copied to [/tmp/bootmnt]")) << DescribeRun(sb, r);
    for (int attempt = 0; attempt < 4; ++attempt)
        EXPECT_EQ(1, CountLogged(sb, "failed to verify images, retry " + std::to_string(attempt)));
    EXPECT_FALSE(Logged(sb, "failed to verify images, retry 4"));
    EXPECT_TRUE(Logged(sb, "==== Finish flash update ===="));
    EXPECT_EQ("new kernel", At(sb.Tree(kFlashed), "zImage"));
    // The verified images stay: the update goes on to its end.
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ("new kernel", At(vexa::test::BootImages(sb), "zImage"));
    ExpectBootDeviceFree(sb);
}

TEST_F(FlashPhaseTest, UnlockFailingBeforeVerificationRollsBack)
{
    Scenario s = Appliance();
    // The partition breaks while the install finishes: it cannot be mounted again.
    s.files["/bin/sync"] = File(
        "#!/bin/sh\n"
        "umount /tmp/bootmnt && dd if=/dev/zero of=/dev/vexaboot2 bs=64k count=16 2>/dev/null\n"
        "exit 0\n",
        0755);
    Sandbox sb(s);
    RunResult r = RunUpdater(sb, WritePatch(sb, NewImages()), {});
    EXPECT_EQ(21, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("P:-21", LastRecord(sb));
    EXPECT_TRUE(Logged(sb, "fail to unlock boot partition"));
    // The roll back is tried; without the partition it keeps the backup.
    EXPECT_TRUE(Logged(sb, "fail to rollback flash (mount)"));
    EXPECT_EQ("old kernel", sb.ReadFile(kBackup + "/zImage").value_or("(absent)"));
    ExpectBootDeviceFree(sb);
}

TEST_F(FlashPhaseTest, SmallUpdateOnAnOldSystemKeepsEveryImage)
{
    // An old system: the database dump after the flash never turns the run into a failure.
    Scenario s = Appliance(5873);
    Sandbox sb(s);
    Files files = NewImages();
    files["vender"] = "new vendor blob";
    const std::string volume = "/volume1/it's a $HOME";
    sb.MakeDir(volume);
    RunResult r = RunUpdater(sb, WritePatch(sb, files), {"-r", volume});

    const Tree flashed = sb.Tree(kFlashed);
    EXPECT_EQ("new kernel", At(flashed, "zImage")) << DescribeRun(sb, r);
    EXPECT_EQ("new vendor blob", At(flashed, "vender"));
    EXPECT_EQ("old list\n", At(flashed, "checksum.vexa"));  // a small update makes no list
    EXPECT_EQ(0u, flashed.count("VERSION"));
    EXPECT_FALSE(Logged(sb, "failed to verify images"));

    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ("R:0", LastRecord(sb));
    EXPECT_EQ("new kernel", vexa::test::BootImages(sb)["zImage"]);
    EXPECT_EQ("new vendor blob", vexa::test::BootImages(sb)["vender"]);
    // A small update that ended closes its backup like any ending that wrote the partition:
    // its images are the partition's set now, though no list vouches for them.
    EXPECT_FALSE(sb.Exists(volume + "/vexab@ckup"));
    ExpectBootDeviceFree(sb);
}

TEST_F(FlashPhaseTest, GroupUpdateKeepsTheVerifiedImages)
{
    Sandbox sb(Appliance());
    RunResult r = RunUpdater(sb, WritePatch(sb, NewImages()), {"-g"});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("R:0", LastRecord(sb));
    const Tree boot = vexa::test::BootImages(sb);
    EXPECT_EQ("new kernel", At(boot, "zImage"));
    EXPECT_EQ("new grub sums", At(boot, "grub_cksum.vexa"));
    const std::string list = sb.ReadFile(kPatchDir + "/checksum.vexa").value_or("");
    EXPECT_EQ(LinesFor(list, {"zImage", "rd.gz", "grub_cksum.vexa"}), At(boot, "checksum.vexa"));
    EXPECT_EQ(0u, boot.count("VERSION"));
    EXPECT_FALSE(Logged(sb, "Restoring ["));
    EXPECT_FALSE(sb.Exists(kBackup));  // a group update keeps no backup
    ExpectBootDeviceFree(sb);
}

TEST_F(FlashPhaseTest, RecoveryCheckVerifiesTheCopyBelowTheRoot)
{
    struct Case {
        const char *what;
        int status;
    } cases[] = {{"intact", 0}, {"changed byte", 255}, {"missing file", 255},
                 {"empty list", 255}, {"only a trailer", 255}};
    Sandbox sb(Appliance());
    PatchFolder patch;
    patch.files = {{"VERSION", PatchVersion()}};
    const std::string updater = sb.WritePatch(kPatchDir, patch);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string root = "/mnt/it's $" + std::to_string(i);
        const std::string dir = root + "/.vexa/patch";
        PatchFolder copy;
        copy.files = {{"VERSION", PatchVersion()}, {"zImage", "new kernel"}, {"it's$x", "odd name"}};
        copy.updater = false;
        copy.checksum = true;
        sb.WritePatch(dir, copy);
        switch (i) {
        case 1: sb.WriteFile(dir + "/zImage", File("new kernEl")); break;
        case 2: sb.Remove(dir + "/it's$x"); break;
        case 3: sb.WriteFile(dir + "/checksum.vexa", File("")); break;
        case 4: sb.WriteFile(dir + "/checksum.vexa", File("# Vexacksum 0 0 0\n")); break;
        }
        sb.ClearLog();
        RunResult r = sb.Run({updater, "-a", root});
        EXPECT_EQ(cases[i].status, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ(cases[i].status != 0, Logged(sb, "fail to verify recover patch at " + dir));
    }
    EXPECT_EQ("", sb.InstallFlagWrites());
    EXPECT_FALSE(sb.Exists(kProgress));
}

}  // namespace
