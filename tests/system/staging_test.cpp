/* The staging of the root payload as the appliance runs it: a real xz archive in the patch,
 * the update volume, the system partition that keeps the recovery copy, the boot partition
 * that a failed staging rolls back. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "staging.h"
#include "flash_patch.h"
#include "system_test.h"
#include "vexa_checksum.h"

using namespace vexa::sandbox;
using vexa::test::LastRecord;
using vexa::test::ProgressRecords;
using vexa::test::RunUpdater;
using vexa::test::Traced;

namespace {

class StagingTest : public vexa::test::SystemTest {};

using Tree = std::map<std::string, std::string>;

const char kUnique[] = "vexa_x86_64_qa310p";
const std::string kPatchDir = "/volume1/upd@te";
constexpr std::chrono::seconds kTimeout{120};

const Tree kOldBoot = {
    {"zImage", "old kernel"}, {"rd.gz", "old ramdisk"}, {"grub_cksum.vexa", "old grub sums"},
    {"checksum.vexa", "old list\n"}, {"VERSION", "old version"},
};

/* The four extracted sizes of the payload, in KiB. */
struct Sizes {
    long long root = 1000, packages = 10, indexdb = 0, hdpack = 0;
};

std::string PatchVersion(const Sizes &z)
{
    return std::string("unique=\"") + kUnique + "\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
           "buildphase=\"2\"\nproductversion=\"6.2\"\nbuildnumber=\"7400\"\n"
           "extractsize=\"" + std::to_string(z.root) + "\"\npackageextractsize=\"" +
           std::to_string(z.packages) + "\"\nindexdbextractsize=\"" + std::to_string(z.indexdb) +
           "\"\nvexahdpackimgextractsize=\"" + std::to_string(z.hdpack) + "\"\n";
}

/* A system newer than the builds that need a database dump, whose boot partition holds
 * kOldBoot. */
Scenario Appliance(const std::string &more_info = "")
{
    Scenario s;
    s.version = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
                "buildnumber=\"7321\"\n";
    s.vexainfo = std::string("unique=\"") + kUnique + "\"\n" + more_info;
    for (const auto &[name, text] : kOldBoot) s.boot2[name] = File(text);
    return s;
}

/* Makes the xz-compressed tar of a small root inside the appliance (the tools are its own);
 * with filler_mib, the root also holds a file of that many MiB (not zeros: those would
 * decompress into holes that take no room). Returns the archive
 * and the tar it decompresses to. */
std::pair<std::string, std::string> RootArchive(Sandbox &sb, int filler_mib = 0)
{
    std::string cmd =
        "set -e; mkdir -p /tmp/newroot/etc && echo 'new root' > /tmp/newroot/etc/issue && "
        "cd /tmp/newroot && ";
    if (filler_mib) cmd += "yes vexa | head -c " + std::to_string(filler_mib) + "M > filler && ";
    cmd += "tar -cf /tmp/root.tar . && xz -c /tmp/root.tar > /tmp/root.tar.xz";
    RunResult r = sb.Run({"/bin/sh", "-c", cmd});
    EXPECT_EQ(0, r.exit_status) << r.err;
    std::pair<std::string, std::string> out{sb.ReadFile("/tmp/root.tar.xz").value_or(""),
                                            sb.ReadFile("/tmp/root.tar").value_or("")};
    sb.Run({"/bin/rm", "-rf", "/tmp/newroot", "/tmp/root.tar", "/tmp/root.tar.xz"});
    return out;
}

Files NewImages(const Sizes &z = {})
{
    return {{"VERSION", PatchVersion(z)},
            {"zImage", "new kernel"},
            {"rd.gz", "new ramdisk"},
            {"grub_cksum.vexa", "new grub sums"}};
}

std::string WritePatch(Sandbox &sb, const Files &files)
{
    return vexa::test::WriteFlashPatch(sb, kPatchDir, files);
}

bool Logged(Sandbox &sb, const std::string &part)
{
    for (const std::string &m : sb.LogMessages())
        if (m.find(part) != std::string::npos) return true;
    return false;
}

/* What "/usr/bin/cksum -o 3" prints for a file of the volume, run where the file lies. */
std::string ToolLine(Sandbox &sb, const std::string &volume, const std::string &name)
{
    vexa::sandbox::RunOptions o;
    o.cwd = volume;
    RunResult r = sb.Run({"/usr/bin/cksum", "-o", "3", name}, o);
    EXPECT_EQ(0, r.exit_status) << r.err;
    std::string line = r.out;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

/* The staged list: one line, the tool's three fields first, and the library accepts it. */
void ExpectStagedList(Sandbox &sb, const std::string &volume, const std::string &name)
{
    const std::string list = sb.ReadFile(volume + "/checksum.vexa").value_or("(absent)");
    ASSERT_EQ(1, std::count(list.begin(), list.end(), '\n')) << list;
    std::istringstream in(list);
    std::string crc, size, file;
    long long field4 = -1, sample = -1;
    in >> crc >> size >> file >> field4 >> sample;
    EXPECT_EQ(ToolLine(sb, volume, name), crc + " " + size + " " + file) << list;
    EXPECT_GE(field4, std::stoll(size));
    EXPECT_EQ(0, sb.RunFunction([volume] { return VEXAChecksumVerify(volume.c_str(), 0) == 0 ? 0 : 1; }));
}

/* Runs cmd with the system partition mounted at /mnt/sys; the mount goes again. */
RunResult OnSystemPartition(Sandbox &sb, const std::string &cmd)
{
    return sb.Run({"/bin/sh", "-c",
                   "mkdir -p /mnt/sys && mount /dev/md0 /mnt/sys || exit 99; (" + cmd +
                       "); s=$?; umount /mnt/sys; exit $s"});
}

TEST_F(StagingTest, DecompressesWhenTheVolumeHasRoomAndMovesOtherwise)
{
    struct Case {
        const char *what;
        Sizes sizes;
        std::vector<std::string> options;
        bool decompressed;
        std::string message;
    } cases[] = {
        {"room for the payload", {1000, 10, 0, 0}, {}, true, ""},
        // 8 MiB are less than the sizes and the slack
        {"too little room", {1000, 10, 3, 2}, {"-v", "/volume2"}, false, "Require 11255 KB > free space "},
        {"sizes add up to 0", {0, 0, 0, 0}, {}, false, "Bad parameters 0"},
        {"forced", {0, 0, 0, 0}, {"-x"}, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s = Appliance();
        s.volumes.push_back(Volume{"/volume2", 8, false, false, {}});
        Sandbox sb(s);
        const std::string volume = c.options.size() == 2 ? c.options[1] : "/volume1";
        const auto [archive, tar] = RootArchive(sb);
        Files files = NewImages(c.sizes);
        files["hda1.tgz"] = archive;
        files["packages/a.spk"] = "package a";
        files["indexdb.txz"] = "index";
        const std::string updater = WritePatch(sb, files);
        // What an earlier (killed) run left: an archive of the other form and its list. Only
        // one archive may stay, or the next boot could unpack the older root.
        sb.WriteFile(volume + "/checksum.vexa", File("1 2 VexaUpgrade.tar 3 4\n"));
        sb.WriteFile(volume + (c.decompressed ? "/VexaUpgrade.tar.gz" : "/VexaUpgrade.tar"), File("stale root"));

        RunResult r = RunUpdater(sb, updater, c.options, true, kTimeout);
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ("R:0", LastRecord(sb));
        if (c.decompressed) {
            EXPECT_EQ(tar, sb.ReadFile(volume + "/VexaUpgrade.tar").value_or("(absent)"));
            EXPECT_FALSE(sb.Exists(volume + "/VexaUpgrade.tar.gz"));
            EXPECT_TRUE(Logged(sb, "Decompress hda1.tgz to VexaUpgrade.tar"));
            ExpectStagedList(sb, volume, "VexaUpgrade.tar");
        } else {
            EXPECT_EQ(archive, sb.ReadFile(volume + "/VexaUpgrade.tar.gz").value_or("(absent)"));
            EXPECT_FALSE(sb.Exists(kPatchDir + "/hda1.tgz"));
            EXPECT_FALSE(sb.Exists(volume + "/VexaUpgrade.tar"));
            EXPECT_TRUE(Logged(sb, "Move hda1.tgz to VexaUpgrade.tar.gz"));
            ExpectStagedList(sb, volume, "VexaUpgrade.tar.gz");
        }
        if (!c.message.empty()) {
            EXPECT_TRUE(Logged(sb, c.message)) << DescribeRun(sb, r);
        }
        EXPECT_EQ("package a", sb.ReadFile(volume + "/VexaUpgradePackages/a.spk").value_or("(absent)"));
        EXPECT_EQ("index", sb.ReadFile(volume + "/VexaUpgradeIndexdb.txz").value_or("(absent)"));
        EXPECT_EQ("new kernel", vexa::test::BootImages(sb)["zImage"]);
        if (Traced()) {
            std::vector<std::string> records = ProgressRecords(sb, true);
            auto c0 = std::find(records.begin(), records.end(), "C:0");
            ASSERT_NE(records.end(), c0);
            const std::vector<std::string> tail(c0, records.end());
            // Decompression may show C 0 while the archive grows; then C 70, C 100.
            EXPECT_EQ((std::vector<std::string>{"C:0", "C:70", "C:100", "R:0"}), tail);
        }
    }
}

TEST_F(StagingTest, FailedRootPayloadRemovesTheStagedItemsAndRollsBack)
{
    // The decompressor dies: the half-written archive must not count as staged.
    const char kSelfKillingXz[] =
        "#!/bin/sh\n"
        "printf partial\n"
        "kill -KILL $$\n";
    struct Case {
        const char *what;
        bool self_killing_xz;
        std::string message;
    } cases[] = {
        {"volume too small for the forced decompression", false,
         "UPDTExecute(/usr/bin/xz -T0 -cd '/volume1/upd@te/hda1.tgz' > '/volume2/.VexaUpgrade.tar.part') fail."},
        {"decompressing process killed", true, "decompression of /volume2/.VexaUpgrade.tar.part ended by signal 9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s = Appliance();
        s.volumes.push_back(Volume{"/volume2", 8, false, false, {}});
        if (c.self_killing_xz) s.files["/usr/bin/xz"] = File(kSelfKillingXz, 0755);
        Sandbox sb(s);
        Files files = NewImages();
        // The stand-in decompressor dies before it reads anything.
        files["hda1.tgz"] = c.self_killing_xz ? "compressed root" : RootArchive(sb, 16).first;
        files["indexdb.txz"] = "index";
        const std::string updater = WritePatch(sb, files);
        sb.WriteFile("/volume2/checksum.vexa", File("1 2 VexaUpgrade.tar 3 4\n"));
        sb.WriteFile("/volume2/VexaUpgradeIndexdb.txz", File("an earlier index"));

        RunResult r = RunUpdater(sb, updater, {"-x", "-v", "/volume2"}, false, kTimeout);
        EXPECT_EQ(26, r.exit_status) << DescribeRun(sb, r);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ("C:-26", LastRecord(sb));
        EXPECT_TRUE(Logged(sb, c.message)) << DescribeRun(sb, r);
        EXPECT_TRUE(Logged(sb, "Fail to move/extract hda1 and packages!!"));
        Tree old = kOldBoot;
        EXPECT_EQ(old, vexa::test::BootImages(sb));
        for (const char *gone : {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", ".VexaUpgrade.tar.part",
                                 "VexaUpgradeIndexdb.txz", "checksum.vexa", "vexab@ckup"})
            EXPECT_FALSE(sb.Exists(std::string("/volume2/") + gone)) << gone;
        EXPECT_EQ(1, sb.SemaphoreValue());
    }
}

TEST_F(StagingTest, PatchWithoutRootArchiveStagesOnlyTheCompanions)
{
    Sandbox sb(Appliance());
    Files files = NewImages();
    files["packages/b.spk"] = "package b";
    files["vexahdpack_img.txz"] = "hdpack";
    const std::string updater = WritePatch(sb, files);
    // An earlier run's staged folder is replaced, not filled with a second folder.
    sb.MakeDir("/volume1/VexaUpgradePackages");
    sb.WriteFile("/volume1/VexaUpgradePackages/old.spk", File("old package"));

    RunResult r = RunUpdater(sb, updater, {}, true, kTimeout);
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ((Tree{{"b.spk", "package b"}}), sb.Tree("/volume1/VexaUpgradePackages"));
    EXPECT_EQ("hdpack", sb.ReadFile("/volume1/VexaUpgradeVexahdpackImg.txz").value_or("(absent)"));
    EXPECT_FALSE(sb.Exists("/volume1/VexaUpgrade.tar") || sb.Exists("/volume1/VexaUpgrade.tar.gz"));
    EXPECT_FALSE(sb.Exists("/volume1/checksum.vexa"));
    if (Traced()) {
        std::vector<std::string> records = ProgressRecords(sb, true);
        auto c0 = std::find(records.begin(), records.end(), "C:0");
        ASSERT_NE(records.end(), c0);
        EXPECT_EQ((std::vector<std::string>{"C:0", "C:70", "C:100", "R:0"}),
                  std::vector<std::string>(c0, records.end()));
    }
}

TEST_F(StagingTest, RecoveryCopyOnTheSystemPartition)
{
    struct Case {
        const char *what;
        std::string info;
        bool drop_line;  // the patch's list loses the line of one own file
        int status;
        bool copied;
    } cases[] = {
        {"plain system", "", false, 0, true},
        {"USB station", "usbstation=\"yes\"\n", false, 0, false},
        {"no line for a file", "", true, 0, false},
        {"no line for a file, dual-head", "support_dual_head=\"yes\"\n", true, 61, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb(Appliance(c.info));
        const auto [archive, tar] = RootArchive(sb);
        Files files = NewImages();
        files["hda1.tgz"] = archive;
        files["it's$(odd)"] = "odd name";
        const std::string updater = WritePatch(sb, files);
        if (c.drop_line) {
            const std::string path = kPatchDir + "/checksum.vexa";
            std::istringstream in(sb.ReadFile(path).value_or(""));
            std::string kept;
            for (std::string line; std::getline(in, line);)
                if (line.find("uboot_do_upd.sh") == std::string::npos) kept += line + "\n";
            sb.WriteFile(path, File(kept));
        }
        // A link planted at the collection file's name is never written through.
        sb.WriteFile("/volume1/victim", File("untouched"));
        sb.Symlink("/volume1/victim", "/tmp/checksum.vexa.recover");

        RunResult r = RunUpdater(sb, updater, {}, false, kTimeout);
        EXPECT_EQ(c.status, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ("untouched", sb.ReadFile("/volume1/victim"));
        EXPECT_EQ(std::string::npos, sb.ReadFile("/proc/mounts").value_or("").find("/tmpRoot"));
        if (c.drop_line) {
            EXPECT_TRUE(Logged(sb, "failed to get checksum, file(uboot_do_upd.sh), Error[1]"));
        }
        if (c.status == 61) {
            EXPECT_EQ("C:-61", LastRecord(sb));
            EXPECT_TRUE(Logged(sb, "Failed to backup image"));
            Tree old = kOldBoot;
            EXPECT_EQ(old, vexa::test::BootImages(sb));
        }

        RunResult listing = OnSystemPartition(sb, "ls -A /mnt/sys/.vexa/patch 2>/dev/null");
        if (!c.copied) {
            if (!c.drop_line) {
                EXPECT_EQ("", listing.out);
            }
            continue;
        }
        std::istringstream names_in(listing.out);
        std::vector<std::string> names;
        for (std::string n; std::getline(names_in, n);) names.push_back(n);
        std::sort(names.begin(), names.end());
        EXPECT_EQ((std::vector<std::string>{"VERSION", "checksum.vexa", "grub_cksum.vexa", "it's$(odd)",
                                            "rd.gz", "uboot_do_upd.sh", "upd@te", "zImage"}),
                  names);
        RunResult same = OnSystemPartition(sb, "cmp /mnt/sys/.vexa/patch/zImage '" + kPatchDir + "/zImage'");
        EXPECT_EQ(0, same.exit_status) << same.out << same.err;
        RunResult check = OnSystemPartition(sb, "'" + updater + "' -a /mnt/sys");
        EXPECT_EQ(0, check.exit_status) << DescribeRun(sb, check);
        // The copy's list is the patch's lines of its own files, and nothing for the payload.
        RunResult list = OnSystemPartition(sb, "cat /mnt/sys/.vexa/patch/checksum.vexa");
        EXPECT_EQ(std::string::npos, list.out.find("hda1.tgz")) << list.out;
        EXPECT_NE(std::string::npos, list.out.find(" zImage ")) << list.out;
    }
}

TEST_F(StagingTest, GroupAndSmallUpdatesSkipTheStaging)
{
    const std::vector<std::string> modes[] = {{"-g"}, {"-r", "/volume1"}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode[0]);
        Sandbox sb(Appliance());
        const auto [archive, tar] = RootArchive(sb);
        Files files = NewImages();
        files["hda1.tgz"] = archive;
        files["indexdb.txz"] = "index";
        const std::string updater = WritePatch(sb, files);
        RunResult r = RunUpdater(sb, updater, mode, false, kTimeout);
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        EXPECT_TRUE(sb.Exists(kPatchDir + "/hda1.tgz"));
        EXPECT_TRUE(sb.Exists(kPatchDir + "/indexdb.txz"));
        for (const char *none : {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradeIndexdb.txz", "checksum.vexa"})
            EXPECT_FALSE(sb.Exists(std::string("/volume1/") + none)) << none;
        EXPECT_FALSE(Logged(sb, "successfully backup image for System Migration"));
    }
}

/* Killed while the decompressor has written part of the archive: no list vouches for it, and
 * the decompressor, which dies with the updater, writes no more. */
TEST_F(StagingTest, KilledDuringDecompressionLeavesNoListThatVouchesForThePartialArchive)
{
    struct Case {
        const char *what;
        bool no_flash;
        bool earlier_staged;  // the earlier run's archive is still staged, with its list
    } cases[] = {
        // During the flash phase's rest the archive grows beside what an earlier run staged.
        {"during the rest before the verification", false, true},
        // Without a flash phase the staging decompresses, after the earlier archive and list went.
        {"at the staging step", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The decompressor writes part of the archive, says so through a FIFO and waits forever.
        Scenario s = Appliance();
        s.files["/usr/bin/xz"] = File(
            "#!/bin/sh\n"
            "printf partial\n"
            "echo ready > /tmp/xz.ready\n"
            "read x < /tmp/xz.gate\n",
            0755);
        Sandbox sb(s);
        ASSERT_EQ(0, sb.Run({"/usr/bin/mkfifo", "/tmp/xz.ready", "/tmp/xz.gate"}).exit_status);
        Files files = NewImages();
        files["hda1.tgz"] = "compressed root";
        if (c.no_flash) files["noflashupdate"] = "";
        const std::string updater = WritePatch(sb, files);
        // An earlier run staged exactly the bytes this one will have written when it is killed,
        // with a list that matches them.
        sb.WriteFile("/volume1/VexaUpgrade.tar", File("partial"));
        ASSERT_EQ(0, sb.RunFunction([] { return UPDTWriteStagedChecksum("/volume1/VexaUpgrade.tar") ? 0 : 1; }));
        ASSERT_EQ(0, sb.RunFunction([] { return VEXAChecksumVerify("/volume1", 0); }));

        vexa::sandbox::RunOptions o;
        o.cwd = "/volume1";
        Process p = sb.Start({updater, "-x"}, o);
        RunResult ready = sb.Run({"/bin/cat", "/tmp/xz.ready"});
        EXPECT_EQ("ready\n", ready.out);
        p.Signal(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, p.Wait());

        // Gone with the updater: no reader waits at the gate any more.
        EXPECT_EQ(0, sb.RunFunction([] {
            for (int i = 0; i < 500; ++i, usleep(10000)) {
                const int fd = open("/tmp/xz.gate", O_WRONLY | O_NONBLOCK);
                if (fd < 0 && errno == ENXIO) return 0;
                if (fd >= 0) close(fd);
            }
            return 1;
        }));
        EXPECT_EQ("partial", sb.ReadFile("/volume1/.VexaUpgrade.tar.part").value_or("(absent)"));
        if (c.earlier_staged) {
            EXPECT_EQ("partial", sb.ReadFile("/volume1/VexaUpgrade.tar").value_or("(absent)"));
            EXPECT_EQ(0, sb.RunFunction([] { return VEXAChecksumVerify("/volume1", 0); }));
        } else {
            EXPECT_FALSE(sb.Exists("/volume1/VexaUpgrade.tar"));
            EXPECT_FALSE(sb.Exists("/volume1/checksum.vexa"));
        }
    }
}

}  // namespace
