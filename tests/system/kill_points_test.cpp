/* The updater killed with SIGKILL at each point where the appliance's state changes, then run
 * again on the same appliance.
 *
 * A kill here is what the kernel's out-of-memory killer does: the updater alone dies, and the
 * commands it had started run to their end (they are waited for before anything is checked),
 * but for the decompressor of the root archive, which dies with the updater.
 * Cases marked "group" kill every process of the run at once, as when the whole service is
 * stopped. Each point is reached by killtrace, which runs the updater under ptrace and kills it
 * at an exact event (a program started, a mount done, a file about to be opened, the wait
 * before the verification), never after a guessed delay.
 *
 * After the kill: the boot partition holds the old or the new set of images, and whether its
 * list verifies them; the semaphore is free (the kernel gives it back); the install flag holds
 * one "1" more than "0"s when the kill came while the partition was held (that count has no
 * guard); what is left mounted; and no list on the volume ever vouches for an archive that is
 * not whole. The second run must then succeed as a first one would. */
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "flash_patch.h"
#include "system_test.h"

using namespace vexa::sandbox;
using vexa::test::LastRecord;
using vexa::test::RunUpdater;

namespace {

class KillPointsTest : public vexa::test::SystemTest {};
class KillPointTest : public vexa::test::SystemTableTest {};

using Tree = std::map<std::string, std::string>;

const char kUnique[] = "vexa_x86_64_qa310p";
const std::string kPatchDir = "/volume1/upd@te";
using vexa::test::Shell;
const char *const kTracer = vexa::test::kSandboxTracer;
const char *const kPatchtool = vexa::test::kSandboxPatchtool;
constexpr std::chrono::seconds kTimeout{300};

const Tree kOldImages = {{"zImage", "old kernel"}, {"rd.gz", "old ramdisk"}, {"grub_cksum.vexa", "old grub sums"}};
const Tree kNewImages = {{"zImage", "new kernel"}, {"rd.gz", "new ramdisk"}, {"grub_cksum.vexa", "new grub sums"}};
/* The install copies zImage, then rd.gz: killed as rd.gz is being copied, the copy ends. */
const Tree kHalfImages = {{"zImage", "new kernel"}, {"rd.gz", "new ramdisk"}, {"grub_cksum.vexa", "old grub sums"}};
const char kEarlierTar[] = "the root archive an earlier run staged";

std::string PatchVersion(int sizes) { return vexa::test::SizedPatchVersion(kUnique, sizes); }

/* A running system whose boot partition holds the old images; its factory partition has GRUB
 * version 3, older than the patch's. */
Scenario Appliance() { return vexa::test::OldQa310Scenario(kUnique); }

bool Logged(Sandbox &sb, const std::string &part)
{
    for (const std::string &m : sb.LogMessages())
        if (m.find(part) != std::string::npos) return true;
    return false;
}

/* The boot partition's own list, as the appliance had it before any update. */
void WriteOldBootList(Sandbox &sb)
{
    std::string out;
    ASSERT_EQ(0, vexa::test::WriteOldBootList(sb, &out)) << out;
}

void PutTracer(Sandbox &sb)
{
    if (!vexa::test::PutTracer(sb)) throw std::runtime_error("no " + BinDir() + "/killtrace (build it)");
}

/* "DEVICE MOUNT-POINT" of what is mounted at the places the updater mounts. */
std::vector<std::string> UpdaterMounts(Sandbox &sb)
{
    std::vector<std::string> found;
    std::istringstream in(sb.ReadFile("/proc/mounts").value_or(""));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string dev, at;
        fields >> dev >> at;
        if (at == "/tmp/bootmnt" || at == "/tmpRoot") found.push_back(dev + " " + at);
    }
    return found;
}

/* Whether the boot partition's list verifies what the partition holds (read through a mount
 * of its own, which the appliance does not see). */
bool BootListVerifies(Sandbox &sb, std::string *out)
{
    return 0 == Shell(sb, "exec /usr/bin/unshare -m /bin/sh -c 'mkdir -p /.sandbox/kpeek && "
                          "{ mount -t ext2 -o ro /dev/vexaboot2 /.sandbox/kpeek 2>/dev/null || "
                          "mount -t ext2 /dev/vexaboot2 /.sandbox/kpeek; } && " + std::string(kPatchtool) +
                          " verify /.sandbox/kpeek'", out);
}

Tree Images(Sandbox &sb)
{
    Tree t = vexa::test::BootImages(sb);
    t.erase("checksum.vexa");
    return t;
}

/* What a staged name holds: "-" absent, "earlier", "new" (the whole new archive), "empty". */
std::string StagedState(Sandbox &sb, const std::string &name, const std::string &whole)
{
    const auto text = sb.ReadFile("/volume1/" + name);
    if (!text) return "-";
    if (*text == whole) return "new";
    if (*text == kEarlierTar) return "earlier";
    if (text->empty()) return "empty";
    return "partial (" + std::to_string(text->size()) + " bytes)";
}

/* The staged list: "-" absent, else the name it lists and whether it verifies it. */
std::string StagedList(Sandbox &sb)
{
    const auto list = sb.ReadFile("/volume1/checksum.vexa");
    if (!list) return "-";
    std::istringstream in(*list);
    std::string crc, size, name;
    in >> crc >> size >> name;
    std::string out;
    const bool ok = 0 == Shell(sb, std::string(kPatchtool) + " verify /volume1", &out);
    return name + (ok ? " verified" : " NOT verified");
}

struct KillPoint {
    const char *what;
    std::vector<std::string> trace;  // killtrace's options and event
    int sizes;                       // the patch's extracted sizes: 0 moves the archive
    Tree images;                     // the boot partition's images after the kill
    bool boot_list_verifies;
    std::string flag;                // install-flag writes of the killed run
    std::vector<std::string> mounts; // left mounted by the killed run
    std::string tar, tgz, list;      // the staged files after the kill
    bool list_temp_left = false;     // the list's temporary file stays in the volume
    bool partial_left = false;       // the archive's temporary file stays in the volume
};

const std::string kBootHeld = "/dev/vexaboot2 /tmp/bootmnt";
const KillPoint kKillPoints[] = {
    // i211 archives: two unlocks; the third opens the partition for the images
    {"boot partition unlocked", {"--nth", "3", "mount:/tmp/bootmnt:/dev/vexaboot2"}, 1000,
     kOldImages, true, "10101", {kBootHeld}, "earlier", "-", "VexaUpgrade.tar verified"},
    {"after the backup", {"exec:grep:zImage"}, 1000,
     kOldImages, true, "10101", {kBootHeld}, "earlier", "-", "VexaUpgrade.tar verified"},
    {"during the install", {"exec:cp:rd.gz"}, 1000,
     kHalfImages, false, "10101", {kBootHeld}, "earlier", "-", "VexaUpgrade.tar verified"},
    // the images are all new, the partition's list is still the old one
    {"before the new list is copied (group)", {"--group", "exec:cp:/tmp/checksum.vexa.tmp"}, 1000,
     kNewImages, false, "10101", {kBootHeld}, "earlier", "-", "VexaUpgrade.tar verified"},
    // the rest before the verification: the root archive decompresses meanwhile, beside the
    // earlier run's staged archive, which stays staged with its list until the staging step
    {"during the rest, the decompression started", {"sleep"}, 1000,
     kNewImages, true, "101010", {}, "earlier", "-", "VexaUpgrade.tar verified", false, true},
    {"during the rest, the decompressor starting", {"exec:xz"}, 1000,
     kNewImages, true, "101010", {}, "earlier", "-", "VexaUpgrade.tar verified", false, true},
    {"during the rest, the decompressor starting (group)", {"--group", "exec:xz"}, 1000,
     kNewImages, true, "101010", {}, "earlier", "-", "VexaUpgrade.tar verified", false, true},
    {"during the factory update", {"exec:cp:VexaBootLoader.conf"}, 1000,
     kNewImages, true, "10101010101", {"/dev/vexaboot1 /tmp/bootmnt"}, "earlier", "-", "VexaUpgrade.tar verified",
     false, true},
    {"after the recovery copy (group)", {"--group", "exec:umount:/tmpRoot"}, 1000,
     kNewImages, true, "101010101010", {"/dev/sda1 /tmpRoot"}, "earlier", "-", "VexaUpgrade.tar verified",
     false, true},
    // the earlier run's archive and list are gone; the new archive is whole under its temporary name
    {"the decompressed archive about to take its name", {"rename:/volume1/VexaUpgrade.tar"}, 1000,
     kNewImages, true, "101010101010", {}, "-", "-", "-", false, true},
    {"after the staged archive, before its list", {"open:/volume1/checksum.vexa"}, 1000,
     kNewImages, true, "101010101010", {}, "new", "-", "-"},
    // the list is written whole beside the archive, and not yet in place
    {"the staged list about to take its name", {"rename:/volume1/checksum.vexa"}, 1000,
     kNewImages, true, "101010101010", {}, "new", "-", "-", true},
    // one archive name is staged: the earlier run's tar went before the move
    {"after the archive was moved, before its list", {"exec:mv:/volume1/upd@te/hda1.tgz"}, 0,
     kNewImages, true, "101010101010", {}, "-", "new", "-"},
};

TEST_P(KillPointTest, KilledHereTheNextRunRepairs)
{
    const KillPoint &k = kKillPoints[GetParam()];
    Sandbox sb(Appliance());
    PutTracer(sb);
    WriteOldBootList(sb);
    const auto [archive, tar] = vexa::test::SmallRootArchive(sb);
    Files files = vexa::test::SizedPatchFiles(kUnique, k.sizes, archive);
    const std::string updater = vexa::test::WriteFlashPatch(sb, kPatchDir, files);
    // What an earlier run staged and the next boot has not taken yet: whole, with its list.
    sb.WriteFile("/volume1/VexaUpgrade.tar", File(kEarlierTar));
    ASSERT_EQ(0, Shell(sb, std::string(kPatchtool) + " checksum /volume1 VexaUpgrade.tar"));
    std::string out;
    ASSERT_TRUE(BootListVerifies(sb, &out)) << out;

    std::vector<std::string> args = {kTracer};
    args.insert(args.end(), k.trace.begin(), k.trace.end());
    args.insert(args.end(), {"--", updater});
    vexa::sandbox::RunOptions o;
    o.cwd = "/volume1";
    o.timeout = kTimeout;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak checker cannot run under a tracer
    RunResult killed = sb.Run(args, o);
    ASSERT_EQ(0, killed.exit_status) << killed.out << DescribeRun(sb, killed);
    EXPECT_NE(std::string::npos, killed.out.find("program status 137")) << killed.out;

    // What the appliance holds now.
    EXPECT_EQ(k.images, Images(sb));
    EXPECT_EQ(k.boot_list_verifies, BootListVerifies(sb, &out)) << out;
    EXPECT_EQ(1, sb.SemaphoreValue());
    const std::string flag = sb.InstallFlagWrites();
    EXPECT_EQ(k.flag, flag);
    EXPECT_EQ(k.mounts, UpdaterMounts(sb));
    EXPECT_EQ(k.tar, StagedState(sb, "VexaUpgrade.tar", tar));
    EXPECT_EQ(k.tgz, StagedState(sb, "VexaUpgrade.tar.gz", archive));
    EXPECT_EQ(k.list, StagedList(sb));
    EXPECT_EQ(k.partial_left, sb.Exists("/volume1/.VexaUpgrade.tar.part"));

    // The second run on the same appliance.
    sb.ClearLog();
    RunResult again = RunUpdater(sb, updater, {}, false, kTimeout);
    EXPECT_EQ(0, again.exit_status) << DescribeRun(sb, again);
    EXPECT_EQ("R:0", LastRecord(sb));
    EXPECT_EQ(kNewImages, Images(sb));
    EXPECT_TRUE(BootListVerifies(sb, &out)) << out;
    EXPECT_EQ("new loader", sb.BootFiles(1)["EFI/boot/VexaBootLoader.conf"]);
    EXPECT_EQ(1, sb.SemaphoreValue());
    const std::string second = sb.InstallFlagWrites().substr(flag.size());
    EXPECT_EQ("101010101010", second);
    EXPECT_EQ(std::vector<std::string>{}, UpdaterMounts(sb));
    bool boot_mount_left = false;
    for (const std::string &m : k.mounts) boot_mount_left |= m.ends_with(" /tmp/bootmnt");
    EXPECT_EQ(boot_mount_left, Logged(sb, "unmounted /tmp/bootmnt left mounted by an earlier holder"));
    if (k.sizes) {
        EXPECT_EQ("new", StagedState(sb, "VexaUpgrade.tar", tar));
        EXPECT_EQ("VexaUpgrade.tar verified", StagedList(sb));
    } else {
        EXPECT_EQ("new", StagedState(sb, "VexaUpgrade.tar.gz", archive));
        EXPECT_EQ("VexaUpgrade.tar.gz verified", StagedList(sb));
    }
    EXPECT_FALSE(sb.Exists("/volume1/vexab@ckup"));
    std::vector<std::string> volume = {"VexaUpgradeIndexdb.txz", "checksum.vexa", "upd@te"};
    volume.push_back(k.sizes ? "VexaUpgrade.tar" : "VexaUpgrade.tar.gz");
    std::sort(volume.begin(), volume.end());
    std::vector<std::string> listed = sb.List("/volume1");
    // A temporary list that never took its name: whole, but no boot looks at it.
    const auto temp = std::find_if(listed.begin(), listed.end(), [](const std::string &n) {
        return n.rfind("checksum.vexa.", 0) == 0 && n.size() == std::string("checksum.vexa.XXXXXX").size();
    });
    EXPECT_EQ(k.list_temp_left, temp != listed.end());
    if (temp != listed.end()) listed.erase(temp);
    EXPECT_EQ(volume, listed);
}

INSTANTIATE_TEST_SUITE_P(Points, KillPointTest, ::testing::Range<size_t>(0, std::size(kKillPoints)),
                         [](const auto &info) { return vexa::test::TestNameOf(kKillPoints[info.param].what); });

}  // namespace

namespace {

/* An archive that sits unlisted in the volume while the patch no longer holds hda1.tgz: the
 * run lists it only when it is the archive the patch's own list describes. */
TEST_F(KillPointsTest, UnlistedMovedArchiveIsListedOnlyWhenItIsThePatchs)
{
    struct Case {
        const char *what;
        bool same;
    } cases[] = {{"the patch's archive", true}, {"another archive of the same size", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb(Appliance());
        const std::string archive = "compressed root archive";
        Files files = {{"VERSION", PatchVersion(0)},
                       {"zImage", "new kernel"},
                       {"rd.gz", "new ramdisk"},
                       {"grub_cksum.vexa", "new grub sums"},
                       {"hda1.tgz", archive}};
        const std::string updater = vexa::test::WriteFlashPatch(sb, kPatchDir, files);
        sb.Remove(kPatchDir + "/hda1.tgz");
        std::string staged = archive;
        if (!c.same) staged[0] = 'C';
        sb.WriteFile("/volume1/VexaUpgrade.tar.gz", File(staged));

        RunResult r = RunUpdater(sb, updater, {}, false, kTimeout);
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ(staged, sb.ReadFile("/volume1/VexaUpgrade.tar.gz").value_or("(absent)"));
        EXPECT_EQ(c.same ? "VexaUpgrade.tar.gz verified" : "-", StagedList(sb));
    }
}

}  // namespace
