/* The crash-state explorer (crashstates) on small recordings made here by hand: a boot
 * partition (ext2) holding an old set of images and its checksum list, and an update volume
 * (ext4) holding the patch folder with the new set. Each step changes one image in place with
 * debugfs; the blocks that differ become the step's writes, and a flush may follow.
 *
 * An update that rewrites the list in place before the images reach the disk, with no backup,
 * must show a state the next boot cannot use; one that flushes the backup first and the images
 * before the list takes its name by a rename must show none. A state of a seeded run is built
 * again alone and must be classified the same way. Run again from each state (in an appliance
 * started on the state's disks), a patch whose updater cannot end as a clean run once an earlier
 * run left its mark must show the states the next run does not recover from. Run as sequences (the
 * same patch again, then a run F that fails and rolls back; F alone after the run's end), an F
 * whose roll back puts back an older set than the one it found must show the sequence that breaks
 * the rule, and one that puts back what it found none.
 *
 * Needs root (crashstates works in a private mount namespace with loop devices); needs no
 * appliance. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_folder.h"
#include "host_program.h"
#include "vexa_sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 1024;
constexpr size_t kRunBlocks = 8;  // a write covers at most this many changed blocks in a row
const char kSeed[] = "7";

using Ran = vexa::test::HostRun;

Ran RunProgram(const std::vector<std::string> &argv) { return vexa::test::RunHostProgram(argv); }

std::string Tool(const std::string &name)
{
    for (const char *dir : {"/usr/sbin/", "/sbin/"})
        if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
    return {};
}

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spill(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}


/* Writes a recording folder: base images, then each step's changed blocks as writes. */
class RecordingWriter {
public:
    RecordingWriter(std::string dir) : dir_(std::move(dir)) { fs::create_directories(dir_ + "/base"); }

    void AddDisk(const std::string &name, const std::string &fstype, const std::string &where,
                 const std::string &image)
    {
        fs::copy_file(image, dir_ + "/base/" + name + ".img");
        work_[name] = image;
        disks_ += name + "\t" + std::to_string(fs::file_size(image)) + "\t" + fstype + "\t0\t" +
                  std::to_string(fs::file_size(image)) + "\t" + where + "\n";
    }

    /* Runs the debugfs requests on the disk; the blocks that changed become writes. */
    bool Step(const std::string &disk, const std::string &requests, bool flush)
    {
        const std::string image = work_[disk], before = Slurp(image), script = dir_ + "/../requests";
        Spill(script, requests);
        if (RunProgram({Tool("debugfs"), "-w", "-f", script, image}).exit_status != 0) return false;
        const std::string after = Slurp(image);
        for (size_t b = 0; b < after.size() / kBlock;) {
            size_t e = b;
            while (e < after.size() / kBlock && e - b < kRunBlocks &&
                   after.compare(e * kBlock, kBlock, before, e * kBlock, kBlock) != 0)
                ++e;
            if (e == b) {
                ++b;
                continue;
            }
            events_ += "W " + disk + " " + std::to_string(b * kBlock) + " " + std::to_string((e - b) * kBlock) +
                       " " + std::to_string(data_.size()) + "\n";
            data_ += after.substr(b * kBlock, (e - b) * kBlock);
            b = e;
        }
        if (flush) events_ += "F " + disk + "\n";
        return true;
    }

    void Finish()
    {
        Spill(dir_ + "/disks", disks_);
        Spill(dir_ + "/events", events_);
        Spill(dir_ + "/data", data_);
    }

private:
    std::string dir_, disks_, events_, data_;
    std::map<std::string, std::string> work_;
};

struct Step {
    const char *disk;
    const char *requests;  // debugfs requests; {old} and {new} name the folders of the two sets
    bool flush;
};

struct Case {
    const char *id;
    const char *name;
    std::vector<Step> steps;
    int exit_status;
    const char *expected;  // a text some state line holds
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

#define REPLACE(f) "rm " f "\nwrite {new}/" f " " f "\n"
#define IMAGES REPLACE("zImage") REPLACE("rd.gz") REPLACE("grub_cksum.vexa")

const Case kCases[] = {
    {"ListInPlace", "list rewritten in place before the images are flushed, no backup",
     {{"boot2", IMAGES REPLACE("checksum.vexa"), true}},
     1, "boot2 fallback, backup absent, staged none, success unknown | FAULT I1"},
    {"WellOrdered", "backup flushed first, images flushed before the list takes its name by a rename",
     {{"volume1",
       "mkdir vexab@ckup\ncd vexab@ckup\nwrite {old}/zImage zImage\nwrite {old}/rd.gz rd.gz\n"
       "write {old}/grub_cksum.vexa grub_cksum.vexa\nwrite {old}/checksum.vexa checksum.vexa\n",
       true},
      {"boot2", IMAGES "write {new}/checksum.vexa checksum.vexa.tmp\n", true},
      {"boot2", "rm checksum.vexa\nln checksum.vexa.tmp checksum.vexa\nunlink checksum.vexa.tmp\n", true}},
     0, "boot2 new, backup complete"},
};

std::string Expand(std::string text, const std::string &old_dir, const std::string &new_dir)
{
    for (auto [key, value] : {std::pair{std::string("{old}"), old_dir}, {std::string("{new}"), new_dir}})
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

/* A set of boot images and its list, as patchtool writes it. */
bool MakeSet(const std::string &dir, unsigned seed)
{
    fs::create_directories(dir);
    std::mt19937 bytes(seed);
    for (auto [name, size] : {std::pair{"zImage", 9000}, {"rd.gz", 7000}, {"grub_cksum.vexa", 300}}) {
        std::string content(static_cast<size_t>(size), '\0');
        for (char &c : content) c = static_cast<char>(bytes());
        Spill(dir + "/" + name, content);
    }
    return RunProgram({vexa::sandbox::BinDir() + "/patchtool", "checksum", dir, "zImage", "rd.gz", "grub_cksum.vexa"})
               .exit_status == 0;
}

std::vector<std::string> StateLines(const std::string &out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("state ", 0) == 0) lines.push_back(line);
    return lines;
}

class ExplorerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root (private mount namespace, loop devices)";
        for (const char *tool : {"mke2fs", "debugfs", "e2fsck"})
            if (Tool(tool).empty()) GTEST_SKIP() << "no " << tool;
        ASSERT_EQ(0, access(explorer_.c_str(), X_OK)) << "no " << explorer_ << " (build it)";
        ASSERT_FALSE(tmp_.path.empty());
    }

    const std::string explorer_ = vexa::sandbox::BinDir() + "/crashstates";
    vexa::test::HostFolder tmp_{"crash-explorer"};
};

class CrashExplorerTest : public ExplorerFixture, public ::testing::WithParamInterface<Case> {};

/* The reruns start appliances: the sandbox must be available. */
class CrashExplorerRerunTest : public ExplorerFixture {
protected:
    void SetUp() override
    {
        std::string why;
        if (!vexa::sandbox::Available(&why)) GTEST_SKIP() << "appliance sandbox unavailable: " << why;
        ExplorerFixture::SetUp();
    }
};

TEST_P(CrashExplorerTest, FindsWhatThePowerCutLeaves)
{
    const Case &c = GetParam();
    SCOPED_TRACE(c.name);
    const std::string old_dir = tmp_.path + "/old", new_dir = tmp_.path + "/new", vol = tmp_.path + "/vol";
    const std::string rec = tmp_.path + "/rec", boot2 = tmp_.path + "/boot2.img", volume1 = tmp_.path + "/volume1.img";
    ASSERT_TRUE(MakeSet(old_dir, 1) && MakeSet(new_dir, 2));
    fs::create_directories(vol);
    fs::copy(new_dir, vol + "/patch");
    ASSERT_EQ(0, RunProgram({Tool("mke2fs"), "-q", "-F", "-t", "ext2", "-b", "1024", "-d", old_dir, boot2, "2M"}).exit_status);
    ASSERT_EQ(0, RunProgram({Tool("mke2fs"), "-q", "-F", "-t", "ext4", "-b", "1024", "-d", vol, volume1, "8M"}).exit_status);

    RecordingWriter writer(rec);
    writer.AddDisk("boot2", "ext2", "/dev/vexaboot2", boot2);
    writer.AddDisk("volume1", "ext4", "/volume1", volume1);
    for (const Step &s : c.steps) ASSERT_TRUE(writer.Step(s.disk, Expand(s.requests, old_dir, new_dir), s.flush));
    writer.Finish();

    const Ran run = RunProgram({explorer_, rec, "--patch", "/volume1/patch", "--seed", kSeed, "--states", "60"});
    EXPECT_EQ(c.exit_status, run.exit_status) << run.out;
    EXPECT_EQ(0u, run.out.rfind(std::string("seed ") + kSeed + "\n", 0)) << run.out;
    EXPECT_NE(std::string::npos, run.out.find(c.expected)) << run.out;
    std::smatch last;
    const std::regex summary(std::string("\ncrash states: (\\d+) explored, (\\d+) faults, seed ") + kSeed + "\n$");
    ASSERT_TRUE(std::regex_search(run.out, last, summary)) << run.out;
    EXPECT_EQ(c.exit_status == 0, last[2] == "0") << run.out;

    // The last state of the run is a random one: built again alone, it is classified the same.
    const std::vector<std::string> lines = StateLines(run.out);
    ASSERT_FALSE(lines.empty());
    const std::string id = lines.back().substr(6, lines.back().find(' ', 6) - 6);
    const Ran again = RunProgram({explorer_, rec, "--patch", "/volume1/patch", "--seed", kSeed, "--state", id});
    EXPECT_EQ(std::vector<std::string>{lines.back()}, StateLines(again.out)) << again.out;
    EXPECT_EQ(lines.back().find("FAULT") == std::string::npos ? 0 : 1, again.exit_status) << again.out;
}

/* An executable script. */
void SpillScript(const std::string &path, const std::string &text)
{
    Spill(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

/* A recording of two disks: a boot partition made from boot_dir and an update volume ("/volume1",
 * megs MiB) made from vol, one write of mark_from to the volume as "mark" and a flush; and the
 * scenario file of an appliance on them. */
void RecordOneWrite(const std::string &work, const std::string &boot_dir, const std::string &vol,
                    const std::string &megs, const std::string &mark_from)
{
    const std::string boot2 = work + "/boot2.img", volume1 = work + "/volume1.img";
    ASSERT_EQ(0, RunProgram({Tool("mke2fs"), "-q", "-F", "-t", "ext2", "-b", "1024", "-d", boot_dir, boot2, "2M"}).exit_status);
    ASSERT_EQ(0, RunProgram({Tool("mke2fs"), "-q", "-F", "-t", "ext4", "-b", "1024", "-d", vol, volume1, megs + "M"})
                     .exit_status);
    RecordingWriter writer(work + "/rec");
    writer.AddDisk("boot2", "ext2", "/dev/vexaboot2", boot2);
    writer.AddDisk("volume1", "ext4", "/volume1", volume1);
    ASSERT_TRUE(writer.Step("volume1", "write " + mark_from + " mark\n", true));
    writer.Finish();
    Spill(work + "/appliance.scn", "volume /volume1 size=" + megs + "M ext4\n");
}

/* The patch's updater: a clean run unless an earlier run left its mark on the volume. */
const char kMarkedUpdater[] =
    "#!/bin/sh\n"
    "if [ -e /volume1/mark ]; then echo 'P:-16:' > /tmp/update.progress; echo 'an earlier run left its mark'; exit 16; fi\n"
    "echo 'R:0:' > /tmp/update.progress\n";

TEST_F(CrashExplorerRerunTest, FindsTheStatesTheNextRunDoesNotRecoverFrom)
{
    const std::string old_dir = tmp_.path + "/old", vol = tmp_.path + "/vol", rec = tmp_.path + "/rec";
    const std::string scenario = tmp_.path + "/appliance.scn", kept = tmp_.path + "/kept";
    ASSERT_TRUE(MakeSet(old_dir, 1) && MakeSet(vol + "/patch", 2));
    SpillScript(vol + "/patch/upd@te", kMarkedUpdater);
    RecordOneWrite(tmp_.path, old_dir, vol, "8", old_dir + "/rd.gz");
    if (HasFatalFailure()) return;

    const std::vector<std::string> base = {explorer_, rec, "--patch", "/volume1/patch", "--seed", kSeed};
    auto rerun = [&](const std::vector<std::string> &extra) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"--rerun", scenario, "--", "-x"});
        return RunProgram(argv);
    };
    const Ran run = rerun({"--states", "20", "--reruns", "6", "--jobs", "3"});
    EXPECT_EQ(1, run.exit_status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("clean run (state 0): exit 0, record R:0, boot2 old")) << run.out;
    // The mark's write is the whole recording: from the states that hold it, the run fails.
    std::smatch faulty;
    static const std::regex fault(R"(\nrerun state (\d+) [^\n]*\| exit 16, record P:-16[^\n]*FAULT I5: exit 16 \(a clean run: 0\); record P:-16 \(a clean run: R:0\)\n    updater exit 16)");
    ASSERT_TRUE(std::regex_search(run.out, faulty, fault)) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("an earlier run left its mark")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\nstates the next run does not recover from:")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("reruns: 0,")) << run.out;

    // That state, rebuilt by hand: its disks, an appliance file that starts on them, the rerun's log.
    const Ran one = rerun({"--state", faulty[1], "--keep", kept});
    EXPECT_EQ(1, one.exit_status) << one.out;
    EXPECT_NE(std::string::npos, Slurp(kept + "/rerun.scn").find("image volume1 = " + kept + "/volume1.img\n"));
    EXPECT_NE(std::string::npos, Slurp(kept + "/rerun.log").find("FAULT I5")) << one.out;
    EXPECT_TRUE(fs::exists(kept + "/boot2.img"));
}

/* The patch's updater: ends cleanly only when the build's programs and the scenario's host copy
 * reached the appliance. */
const char kBuildProgramsUpdater[] =
    "#!/bin/sh\n"
    "/sbin/rmmod phy_alloc || { echo 'no stand-in program'; exit 3; }\n"
    "/.sandbox/bin/patchtool --version >/dev/null || { echo 'no patchtool'; exit 4; }\n"
    "[ \"$(cat /etc/copied)\" = 'taken in' ] || { echo 'no host copy'; exit 5; }\n"
    "echo 'R:0:' > /tmp/update.progress\n";

/* The explorer lays its work space over "/tmp": a build, a recording and a scenario that lie there
 * (the explorer and the programs that its reruns' appliances start copied under "/tmp" here, a
 * scenario that copies a host file from there) must stay reachable to every rerun. */
TEST_F(CrashExplorerRerunTest, RerunsWithTheBuildUnderTmp)
{
    const std::string bin = tmp_.path + "/build/bin", scenario = tmp_.path + "/appliance.scn";
    const std::string old_dir = tmp_.path + "/old", vol = tmp_.path + "/vol", rec = tmp_.path + "/rec";
    fs::create_directories(bin);
    for (const char *program : {"crashstates", "sandbox-standin", "patchtool"})
        fs::copy_file(vexa::sandbox::BinDir() + "/" + program, bin + "/" + program);
    ASSERT_TRUE(MakeSet(old_dir, 1) && MakeSet(vol + "/patch", 2));
    SpillScript(vol + "/patch/upd@te", kBuildProgramsUpdater);
    RecordOneWrite(tmp_.path, old_dir, vol, "8", old_dir + "/rd.gz");
    if (HasFatalFailure()) return;
    Spill(tmp_.path + "/copied", "taken in");
    Spill(scenario, "volume /volume1 size=8M ext4\ncopy /etc/copied = copied\n");

    // The explorer takes the programs beside it.
    const Ran run = RunProgram({"/usr/bin/env", "-u", "VEXA_BIN_DIR", bin + "/crashstates", rec, "--patch",
                                "/volume1/patch", "--seed", kSeed, "--states", "8", "--reruns", "3", "--jobs", "2",
                                "--rerun", scenario});
    EXPECT_EQ(0, run.exit_status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("clean run (state 0): exit 0, record R:0")) << run.out;
    static const std::regex reran(R"(\nreruns: [1-9]\d*, 0 faults, seed )");
    EXPECT_TRUE(std::regex_search(run.out, reran)) << run.out;
}

/* Stand-ins for the runs of a sequence, on the boot partition as the updater would write it. The
 * patch's own installs its set; F keeps what the partition holds, installs its own set and
 * rolls back, putting back what it kept, or (faulty) the set the appliance began with. */
const char kInstallingUpdater[] =
    "#!/bin/sh\n"
    "set -e; mkdir -p /tmp/m; mount -t ext2 /dev/vexaboot2 /tmp/m\n"
    "cp /volume1/patch/zImage /volume1/patch/rd.gz /volume1/patch/grub_cksum.vexa /volume1/patch/checksum.vexa /tmp/m/\n"
    "umount /tmp/m; echo 'R:0:' > /tmp/update.progress\n";
const char kRollingBackUpdater[] =
    "#!/bin/sh\n"
    "set -e; mkdir -p /tmp/m /volume1/kept; mount -t ext2 /dev/vexaboot2 /tmp/m\n"
    "cp /tmp/m/zImage /tmp/m/rd.gz /tmp/m/grub_cksum.vexa /tmp/m/checksum.vexa /volume1/kept/\n"
    "cp /volume1/failing/zImage /volume1/failing/rd.gz /volume1/failing/grub_cksum.vexa /tmp/m/\n"
    "cp /volume1/{restore}/* /tmp/m/; rm -rf /volume1/kept\n"
    "umount /tmp/m; echo 'C:-26:' > /tmp/update.progress; exit 26\n";

struct SequenceCase {
    const char *name;
    const char *restore;  // the folder F's roll back copies back
    int exit_status;
    std::vector<const char *> expected;  // texts the output holds
};

const SequenceCase kSequenceCases[] = {
    {"RestoresWhatItFound", "kept", 0,
     {"kind same patch | state: boot2 old,old,old | X: exit 0, record R:0, boot2 new,new,new | F: exit 26, record "
      "C:-26, boot2 new,new,new, e2fsck -fn 0 | F restores new | ok\n",
      "kind after the end | state: boot2 old,old,old | F: exit 26, record C:-26, boot2 old,old,old, e2fsck -fn 0 | "
      "F restores old | ok\n",
      "\nsequences: 2, 0 faults, seed 7\n"}},
    {"RestoresAnOlderSet", "oldset", 1,
     {"F restores new | FAULT I6: F's roll back left boot2 old,old,old (the rule names new)\n",
      "F restores old | ok\n", "\nstates whose sequence breaks the rule: ", " (same patch)\n",
      "\nsequences: 2, 1 faults, seed 7\n"}},
};

void PrintTo(const SequenceCase &c, std::ostream *os) { *os << c.name; }

class CrashExplorerSequenceTest : public CrashExplorerRerunTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(CrashExplorerSequenceTest, HoldsTheRollBackToTheSetItFound)
{
    const SequenceCase &c = GetParam();
    const std::string vol = tmp_.path + "/vol", rec = tmp_.path + "/rec", scenario = tmp_.path + "/appliance.scn";
    ASSERT_TRUE(MakeSet(vol + "/oldset", 1) && MakeSet(vol + "/patch", 2) && MakeSet(vol + "/failing", 3));
    std::string rolling_back = kRollingBackUpdater;
    rolling_back.replace(rolling_back.find("{restore}"), 9, c.restore);
    SpillScript(vol + "/patch/upd@te", kInstallingUpdater);
    SpillScript(vol + "/failing/upd@te", rolling_back);
    RecordOneWrite(tmp_.path, vol + "/oldset", vol, "16", vol + "/oldset/rd.gz");
    if (HasFatalFailure()) return;

    const Ran run = RunProgram({explorer_, rec, "--patch", "/volume1/patch", "--seed", kSeed, "--states", "10",
                                "--rerun", scenario, "--reruns", "0", "--sequences", "1", "--failing",
                                "/volume1/failing"});
    EXPECT_EQ(c.exit_status, run.exit_status) << run.out;
    for (const char *text : c.expected) EXPECT_NE(std::string::npos, run.out.find(text)) << text << "\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(Sequences, CrashExplorerSequenceTest, ::testing::ValuesIn(kSequenceCases),
                         [](const ::testing::TestParamInfo<SequenceCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Recordings, CrashExplorerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.id); });

}  // namespace
