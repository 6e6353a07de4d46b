/* What a power cut at any moment of an update leaves, and what the next run makes of it. The
 * appliance's disks (both boot partitions, the system disk, the update volume, and the disks that
 * hold "/tmp" and "/var/log") record every write and flush of one update run; the crash-state
 * explorer then rebuilds what a power cut could leave at every flush and between them (some
 * writes since the last flush kept, in any order), looks at each state as the next boot would and
 * checks that a complete boot set that a list verifies survives somewhere, that no list verifies
 * a mix, that no staged list vouches for a partial archive, and that a durable success record
 * means a complete update. From a seeded sample of the states before a durable success, spread
 * over their classes, it starts a fresh appliance on the disks as the cut left them and applies
 * the same patch again: the run must end as a run from a clean start does. For the four main
 * scenarios it also runs sequences from a sample of states of each kind: a next run X (the same
 * patch, a small update, a patch with "noflashupdate", the same patch on "/volume2"; or none,
 * from the run's end), then a run F whose root payload cannot be staged; F's roll back must
 * restore the set the rule names (what the partition held when F began, or the set of an open
 * backup of a run that died writing it), never an older one, and a whole set must survive
 * somewhere while the partition holds none. X's and F's patches lie on "/volume2", recorded
 * unchanged.
 *
 * VEXA_CRASH_STATES (states per run, at least every flush and write once; default 600),
 * VEXA_CRASH_SEED (default: from the clock), VEXA_CRASH_RERUNS (states run again per recording;
 * default 14), VEXA_CRASH_SEQUENCES (sequences per kind; default 2) and VEXA_CRASH_JOBS (reruns
 * at once; default 4) set the exploration; with VEXA_CRASH_KEEP set, each recording stays for
 * crashstates to look at again. scripts/power-cut.sh runs a longer one. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <fstream>
#include <string>
#include <vector>

#include "flash_patch.h"
#include "host_program.h"
#include "system_test.h"
#include "vexa_checksum.h"

using namespace vexa::sandbox;
using vexa::test::LastRecord;
using vexa::test::RunUpdater;

namespace {

class PowerCutTest : public vexa::test::SystemTableTest {};

namespace fs = std::filesystem;

const char kUnique[] = "vexa_x86_64_qa310p";
const std::string kPatchDir = "/volume1/upd@te";
/* The second update volume and, on it, the patches of the runs a sequence is made of. */
const std::string kVolume2 = "/volume2";
const std::string kSmallPatch = kVolume2 + "/small", kNoFlashPatch = kVolume2 + "/noflash",
                  kFailingPatch = kVolume2 + "/failing";

/* Bytes that do not repeat, so that a half-written image never matches a whole one. */
std::string Image(const std::string &seed, size_t kib)
{
    std::string out;
    out.reserve(kib * 1024);
    uint64_t x = std::hash<std::string>{}(seed) | 1;
    while (out.size() < kib * 1024) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        out.append(reinterpret_cast<const char *>(&x), sizeof x);
    }
    out.resize(kib * 1024);
    return out;
}

/* A checksum list for files, as an earlier install would have left it. */
std::string ListFor(const Files &files)
{
    const fs::path dir = fs::path(testing::TempDir()) / ("power-cut-list-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string list;
    for (const auto &[name, file] : files) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << file.content;
        uint32_t crc = 0;
        uint64_t bytes = 0;
        long offset = -1, sample = 0, size = 0;
        EXPECT_EQ(0, VEXAChecksumFileCrc(path.c_str(), &crc, &bytes));
        EXPECT_EQ(0, VEXAChecksumSample(path.c_str(), &offset, &sample, &size));
        char line[512];
        snprintf(line, sizeof line, "%" PRIu32 " %" PRIu64 " %s %ld %ld\n", crc, bytes, name.c_str(),
                 size + offset, sample);
        list += line;
    }
    fs::remove_all(dir);
    return list;
}

std::string PatchVersion(bool sizes)
{
    return std::string("unique=\"") + kUnique + "\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
           "buildphase=\"2\"\nproductversion=\"6.2\"\nbuildnumber=\"7400\"\n" +
           (sizes ? "extractsize=\"2000\"\npackageextractsize=\"10\"\n"
                  : "extractsize=\"0\"\npackageextractsize=\"0\"\n") +
           "indexdbextractsize=\"0\"\nvexahdpackimgextractsize=\"0\"\n";
}

/* A QA310+ on build 7321, as a scenario file: crashstates starts the next run's appliance from
 * it. Every disk records; "/tmp" and "/var/log" lie on disks of their own, as the progress file
 * and the update log would on a system partition, mounted "sync" so that each record reaches the
 * disk as it is written (the progress file is rewritten in place, which writeback would hold
 * back for seconds): a state's phase is where the run was, and a success record is durable the
 * moment it is written. With kernel_stuck, copying the old kernel back from the backup fails. */
std::string ApplianceText(bool kernel_stuck)
{
    std::string text =
        "version <<END\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
        "buildnumber=\"7321\"\nEND\n"
        "vexainfo = unique=\"" + std::string(kUnique) + "\"\n"
        "volume /volume1 size=64M ext4\nvolume /volume2 size=64M ext4\n"
        "volume /tmp size=16M ext4 sync\nvolume /var/log size=16M ext4 sync\n"
        "file /usr/vexa/etc/ccc/cccinfo.conf = runccc=\"no\"\n";
    if (kernel_stuck)
        text += "copy /.sandbox/real/cp = /usr/bin/cp\n"
                "file /bin/cp mode=0755 <<END\n"
                "#!/bin/sh\n"
                "if [ \"$2\" = /volume1/vexab@ckup/zImage ]; then exit 1; fi\n"
                "exec /.sandbox/real/cp \"$@\"\n"
                "END\n";
    return text;
}

/* The appliance of the text whose boot partition holds an older release's images with the list
 * that verifies them, and the files an update removes from it (the network driver's tool
 * archives, an old updater, VERSION and root archive). */
Scenario Appliance(const std::string &text, const std::string &recording)
{
    Scenario s;
    std::string error;
    EXPECT_TRUE(Scenario::Parse(text, &s, &error)) << error;
    const Files old = {{"zImage", File(Image("old kernel", 192))},
                       {"rd.gz", File(Image("old ramdisk", 320))},
                       {"grub_cksum.vexa", File(Image("old grub", 4))}};
    s.boot2 = old;
    s.boot2["checksum.vexa"] = File(ListFor(old));
    for (const char *name : {"i211Tools.tgz", "i211-tools.txz", "updater", "VERSION", "hda1.tgz"})
        s.boot2[name] = File(Image(std::string("old ") + name, 24));
    s.boot1 = {{"EFI/boot/grub.cfg", File("menuentry old\n")}};
    s.record = recording;
    return s;
}

/* A set of boot images, each of its own bytes. */
Files BootSet(const std::string &which)
{
    return {{"zImage", File(Image(which + " kernel", 256))},
            {"rd.gz", File(Image(which + " ramdisk", 384))},
            {"grub_cksum.vexa", File(Image(which + " grub", 4))}};
}

/* The root payload: an xz-compressed tar made inside the appliance; or bytes that are no xz
 * stream, so that the staging fails after the flash and the run rolls back. */
std::string RootArchive(Sandbox &sb, bool valid)
{
    if (!valid) return "not an xz stream";
    RunResult r = sb.Run({"/bin/sh", "-c",
                          "set -e; mkdir -p /volume1/newroot/etc && cd /volume1/newroot && "
                          "echo 'new root' > etc/issue && head -c 600000 /usr/bin/xz > etc/blob && "
                          "tar -cf - . | xz -c > /volume1/root.tar.xz"});
    EXPECT_EQ(0, r.exit_status) << r.err;
    std::string archive = sb.ReadFile("/volume1/root.tar.xz").value_or("");
    sb.Run({"/bin/rm", "-rf", "/volume1/newroot", "/volume1/root.tar.xz"});
    return archive;
}

/* The patches of the sequences' runs: a small update of the set "small" (no root payload), a
 * patch of the set "noflash" with "noflashupdate", and the set "failing" whose root payload is no
 * xz stream, so that its run fails in its staging and rolls back. */
void WriteSequencePatches(Sandbox &sb)
{
    Files small = BootSet("small");
    small["VERSION"] = File(PatchVersion(true));
    vexa::test::WriteFlashPatch(sb, kSmallPatch, small);
    Files noflash = BootSet("noflash");
    noflash["VERSION"] = File(PatchVersion(true));
    noflash["hda1.tgz"] = File(RootArchive(sb, true));
    noflash["indexdb.txz"] = File("index");
    noflash["noflashupdate"] = File("");
    vexa::test::WriteFlashPatch(sb, kNoFlashPatch, noflash);
    Files failing = BootSet("failing");
    failing["VERSION"] = File(PatchVersion(true));
    failing["hda1.tgz"] = File(RootArchive(sb, false));
    failing["indexdb.txz"] = File("index");
    vexa::test::WriteFlashPatch(sb, kFailingPatch, failing);
}

int EnvNumber(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

struct Case {
    const char *what;
    std::vector<std::string> options;
    bool sizes;       // the patch's VERSION gives the unpacked sizes (decompress), or 0 (move)
    bool valid_root;  // the root archive unpacks; otherwise the staging fails and rolls back
    int code;
    bool kernel_stuck = false;  // the roll back cannot copy the old kernel back
    bool no_flash = false;      // the patch holds "noflashupdate"
    std::vector<std::string> classes = {};  // of the states the sample must run again
    bool group = false;         // a group update: no backup, so no whole set in much of its install
};

const std::vector<std::string> kUpdateClasses = {"before the backup", "old", "new", "fallback", "unrepairable",
                                                 "after the install"};
const std::vector<std::string> kRollBackClasses = {"before the backup", "old", "new", "fallback", "unrepairable",
                                                   "restore", "ending"};

const Case kCases[] = {
    {"an update that decompresses the root payload", {"-x"}, true, true, 0, false, false, kUpdateClasses},
    {"an update that moves the root payload", {}, false, true, 0, false, false, kUpdateClasses},
    {"a staging failure rolled back", {"-x"}, true, false, 26, false, false, kRollBackClasses},
    {"a roll back that cannot restore the kernel", {"-x"}, true, false, 26, true, false, kRollBackClasses},
    {"a group update", {"-g"}, true, true, 0, false, false, {"before the backup", "new", "fallback", "unrepairable"}, true},
    {"an update whose patch has noflashupdate", {"-x"}, true, true, 0, false, true, {"before the backup", "after the install"}},
};

/* The four main scenarios also run sequences; a group update keeps no backup (no whole set in
 * much of its install), and a patch with "noflashupdate" never writes the partition. */
bool Sequences(const Case &c) { return !c.group && !c.no_flash; }

/* Runs the explorer over the recording, and the update again from a sample of its states; with
 * sequences, also the sequences, in an appliance of their own (sequences_scenario). */
vexa::test::HostRun Explore(const std::string &recording, const std::string &scenario,
                            const std::string &sequences_scenario, unsigned seed, const Case &c)
{
    std::vector<std::string> argv = {BinDir() + "/crashstates", recording, "--patch", kPatchDir, "--states",
                                     std::to_string(EnvNumber("VEXA_CRASH_STATES", 600)), "--seed", std::to_string(seed),
                                     "--rerun", scenario, "--reruns", std::to_string(EnvNumber("VEXA_CRASH_RERUNS", 14)),
                                     "--jobs", std::to_string(EnvNumber("VEXA_CRASH_JOBS", 4))};
    if (Sequences(c))
        argv.insert(argv.end(), {"--sequences", std::to_string(EnvNumber("VEXA_CRASH_SEQUENCES", 2)), "--failing",
                                 kFailingPatch, "--small", kSmallPatch, "--noflash", kNoFlashPatch, "--other-volume",
                                 kVolume2, "--sequence-appliance", sequences_scenario});
    argv.push_back("--");
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    return vexa::test::RunHostProgram(argv);
}

/* The classes the reruns covered: "reruns by class: old 2/2; new 1/1 (...)". */
std::string RerunClasses(const std::string &out)
{
    const size_t at = out.find("\nreruns by class:");
    return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

TEST_P(PowerCutTest, EveryCrashStateKeepsAWholeBootSet)
{
    const Case &c = kCases[GetParam()];
    const unsigned seed = static_cast<unsigned>(EnvNumber("VEXA_CRASH_SEED", static_cast<int>(time(nullptr) & 0x7fffffff)));
    const bool keep = getenv("VEXA_CRASH_KEEP") != nullptr;
    const std::string recording = (fs::path(testing::TempDir()) /
                                   ("power-cut-" + std::to_string(getpid()) + "-" + std::to_string(GetParam())))
                                      .string();
    fs::remove_all(recording);
    const std::string text = ApplianceText(c.kernel_stuck);
    {
        Sandbox sb(Appliance(text, recording));
        Files files = BootSet("new");
        files["VERSION"] = File(PatchVersion(c.sizes));
        files["indexdb.txz"] = File("index");
        files["hda1.tgz"] = File(RootArchive(sb, c.valid_root));
        if (c.no_flash) files["noflashupdate"] = File("");
        const std::string updater = vexa::test::WriteFlashPatch(sb, kPatchDir, files);
        if (Sequences(c)) WriteSequencePatches(sb);
        sb.RecordFromHere();
        RunResult r = RunUpdater(sb, updater, c.options);
        sb.StopRecording();
        ASSERT_EQ(c.code, r.exit_status) << DescribeRun(sb, r);
    }
    const std::string scenario = recording + "/appliance.scn";
    std::ofstream(scenario) << text;
    // The sequences run where an image can be copied back: a roll back that could not is the
    // recorded run's, and the runs after it find the backup it kept.
    const std::string sequences_scenario = recording + "/sequences.scn";
    std::ofstream(sequences_scenario) << ApplianceText(false);
    const vexa::test::HostRun explored = Explore(recording, scenario, sequences_scenario, seed, c);
    EXPECT_NE(std::string::npos, explored.out.find("crash states: ")) << explored.out;
    if (c.group) {
        // Without a backup, a cut in the install leaves no whole set (I1); nothing else may fail.
        EXPECT_TRUE(explored.exit_status == 0 || explored.exit_status == 1) << explored.out;
        static const std::regex other(R"(violated: (I1 in \d+, )?I[2-5])");
        EXPECT_FALSE(std::regex_search(explored.out, other)) << explored.out;
    } else {
        EXPECT_EQ(0, explored.exit_status) << explored.out;
    }
    // Every class of state was run again, and each rerun ended as the clean run.
    const std::string covered = RerunClasses(explored.out);
    for (const std::string &cls : c.classes)
        EXPECT_NE(std::string::npos, covered.find(" " + cls + " ")) << cls << " not run again: " << covered;
    static const std::regex none_faulty(R"(\nreruns: \d+, 0 faults, seed \d+\n)");
    EXPECT_TRUE(std::regex_search(explored.out, none_faulty)) << explored.out;
    if (Sequences(c)) {
        // Every kind of sequence ran, and each one's roll back restored the set the rule names.
        for (const char *kind : {"same patch", "small update", "noflashupdate", "other volume", "after the end"})
            EXPECT_NE(std::string::npos, explored.out.find(std::string("\n  kind ") + kind + " (")) << kind << " not run";
        static const std::regex sequences_hold(R"(\nsequences: [1-9]\d*, 0 faults, seed \d+\n)");
        EXPECT_TRUE(std::regex_search(explored.out, sequences_hold)) << explored.out;
    }
    // The summary, for whoever reads the test's output.
    const size_t summary = explored.out.find("\nsummary by phase");
    const size_t reruns = explored.out.find("\nreruns by phase");
    const size_t reruns_end = explored.out.find("\nsequences: ", reruns);
    const size_t sequences = explored.out.find("\nsequences by kind");
    printf("%s: %s%s%s\n", c.what,
           explored.out.substr(summary == std::string::npos ? 0 : summary + 1,
                               explored.out.find("\nreruns:", summary) - summary).c_str(),
           reruns == std::string::npos ? "" : explored.out.substr(reruns, reruns_end - reruns).c_str(),
           sequences == std::string::npos ? "" : explored.out.substr(sequences).c_str());
    if (keep)
        printf("recording kept: %s (crashstates %s --patch %s --seed %u --state ID --keep DIR)\n\n",
               recording.c_str(), recording.c_str(), kPatchDir.c_str(), seed);
    else
        fs::remove_all(recording);
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCutTest, ::testing::Range<size_t>(0, std::size(kCases)),
                         [](const auto &info) { return vexa::test::TestNameOf(kCases[info.param].what); });

}  // namespace
