/* Sequences of runs and the roll back at their end. A roll back undoes its own run: it restores
 * what the boot partition held when the run began, or, where a run died writing it, the set
 * that run backed up. A run that ended after it wrote the partition (a full or a small update,
 * a group update, on any update volume) closes every earlier backup; a run that never wrote it
 * (a patch with "noflashupdate") leaves it as it was.
 *
 * Each case starts from the old set on the partition; an update of the "new" set may die during
 * its install (killed as rd.gz is being copied: a half-written partition, the old set complete
 * in "vexab@ckup" on /volume1); other runs may follow; the last run's root payload cannot be
 * staged, so it ends with C 26 and rolls back. */
#include <algorithm>
#include <string>
#include <vector>

#include "flash_patch.h"
#include "system_test.h"

using namespace vexa::sandbox;
using vexa::test::LastRecord;
using vexa::test::RunUpdater;
using vexa::test::Shell;

namespace {

class RollBackSequenceTest : public vexa::test::SystemTableTest {};

const char kUnique[] = "vexa_x86_64_qa310p";
const std::string kBackup1 = "/volume1/vexab@ckup";
const std::string kBackup2 = "/volume2/vexab@ckup";

std::string PatchVersion(const std::string &build)
{
    return std::string("unique=\"") + kUnique + "\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
           "buildphase=\"2\"\nproductversion=\"6.2\"\nbuildnumber=\"" + build + "\"\nextractsize=\"1000\"\n"
           "packageextractsize=\"10\"\nindexdbextractsize=\"0\"\nvexahdpackimgextractsize=\"0\"\n";
}

Files Set(const std::string &which)
{
    return {{"zImage", File(which + " kernel")},
            {"rd.gz", File(which + " ramdisk")},
            {"grub_cksum.vexa", File(which + " grub sums")}};
}

/* A QA310+ on build 7321 with two update volumes, the old set on its boot partition. */
Scenario Appliance()
{
    Scenario s;
    s.version = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
                "buildnumber=\"7321\"\n";
    s.vexainfo = std::string("unique=\"") + kUnique + "\"\n";
    s.boot2 = Set("old");
    Volume second;
    second.path = "/volume2";
    s.volumes = {Volume{}, second};
    return s;
}

/* An xz archive of a small root. */
std::string RootArchive(Sandbox &sb)
{
    EXPECT_EQ(0, Shell(sb, "mkdir -p /tmp/newroot/etc && echo 'new root' > /tmp/newroot/etc/issue && "
                           "tar -C /tmp/newroot -cf - . | xz -c > /tmp/root.tar.xz"));
    const std::string archive = sb.ReadFile("/tmp/root.tar.xz").value_or("");
    Shell(sb, "rm -rf /tmp/newroot /tmp/root.tar.xz");
    return archive;
}

enum class Kind { kFull, kFailing, kSmall, kNoFlash };

/* A patch of set which in /volume1/<which>; a failing one brings a root payload that is no xz
 * stream, a small one none, a "noflashupdate" one its marker. */
std::string Patch(Sandbox &sb, const std::string &which, Kind kind, const std::string &build)
{
    Files files = {{"VERSION", File(PatchVersion(build))}};
    for (auto &[name, file] : Set(which)) files[name] = file;
    if (kind == Kind::kFailing) files["hda1.tgz"] = File("not an xz stream");
    if (kind == Kind::kFull || kind == Kind::kNoFlash) files["hda1.tgz"] = File(RootArchive(sb));
    if (kind == Kind::kNoFlash) files["noflashupdate"] = File("");
    return vexa::test::WriteFlashPatch(sb, "/volume1/" + which, files);
}

/* The partition's images, each by the set it came from ("old", "new" ...), "-" where absent. */
std::string Images(Sandbox &sb)
{
    const auto files = vexa::test::BootImages(sb);
    std::vector<std::string> sets;
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.vexa"}) {
        const auto it = files.find(name);
        sets.push_back(it == files.end() ? "-" : it->second.substr(0, it->second.find(' ')));
    }
    return sets[0] + " " + sets[1] + " " + sets[2];
}

/* The update of the new set, killed as it copies rd.gz onto the partition. */
void DieDuringInstall(Sandbox &sb)
{
    ASSERT_TRUE(vexa::test::PutTracer(sb)) << "build killtrace";
    const std::string updater = Patch(sb, "new", Kind::kFull, "7400");
    RunOptions o;
    o.cwd = "/volume1";
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    RunResult killed = sb.Run({vexa::test::kSandboxTracer, "exec:cp:rd.gz", "--", updater}, o);
    ASSERT_EQ(0, killed.exit_status) << killed.out << DescribeRun(sb, killed);
    ASSERT_EQ("new new old", Images(sb));
    ASSERT_TRUE(sb.Exists(kBackup1));
}

struct Between {
    std::string set;
    Kind kind;
    std::vector<std::string> options;
};

struct Sequence {
    const char *what;
    bool dies_first;               // an update of the new set dies during its install
    std::vector<Between> between;  // runs that end successfully, in order
    std::vector<std::string> last; // the failing run's options
    std::string restored;          // what its roll back leaves on the partition
};

const Sequence kSequences[] = {
    {"the next run", true, {}, {}, "old old old"},
    {"the next run on another volume", true, {}, {"-v", "/volume2"}, "old old old"},
    {"after a patch without flash update", true, {{"noflash", Kind::kNoFlash, {}}}, {}, "old old old"},
    {"after a small update", true, {{"small", Kind::kSmall, {"-r", "/volume1"}}}, {}, "small small small"},
    {"after an update on another volume", true, {{"b", Kind::kFull, {"-v", "/volume2"}}}, {}, "b b b"},
    {"after a group update", true, {{"b", Kind::kFull, {"-g"}}}, {}, "b b b"},
    {"after an update that ended", false, {{"b", Kind::kFull, {}}}, {}, "b b b"},
    {"after a small update, on another volume", true, {{"small", Kind::kSmall, {"-r", "/volume1"}}},
     {"-v", "/volume2"}, "small small small"},
};

TEST_P(RollBackSequenceTest, TheRollBackRestoresWhatItsOwnRunFound)
{
    const Sequence &s = kSequences[GetParam()];
    Sandbox sb(Appliance());
    std::string out;
    ASSERT_EQ(0, vexa::test::WriteOldBootList(sb, &out)) << out;
    if (s.dies_first) DieDuringInstall(sb);
    if (HasFatalFailure()) return;

    int build = 7400;
    for (const Between &b : s.between) {
        const std::string updater = Patch(sb, b.set, b.kind, std::to_string(++build));
        RunResult r = RunUpdater(sb, updater, b.options);
        ASSERT_EQ(0, r.exit_status) << b.set << "\n" << DescribeRun(sb, r);
    }
    const std::string before = Images(sb);
    const std::string updater = Patch(sb, "failing", Kind::kFailing, std::to_string(++build));
    sb.ClearLog();
    RunResult r = RunUpdater(sb, updater, s.last);
    EXPECT_EQ(26, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("C:-26", LastRecord(sb));
    EXPECT_EQ(s.restored, Images(sb)) << "the partition held " << before << " when the run began\n"
                                      << DescribeRun(sb, r);
    // Every image came back, so no backup stays open on either volume.
    EXPECT_FALSE(sb.Exists(kBackup1));
    EXPECT_FALSE(sb.Exists(kBackup2));
    EXPECT_EQ(0, sb.Run({"/sbin/e2fsck", "-fn", "/dev/vexaboot2"}).exit_status);
}

INSTANTIATE_TEST_SUITE_P(Sequences, RollBackSequenceTest, ::testing::Range<size_t>(0, std::size(kSequences)),
                         [](const auto &info) { return vexa::test::TestNameOf(kSequences[info.param].what); });

}  // namespace
