/* The analysis as the appliance runs it: refusals of the update mode, the compatibility report,
 * the version hooks and the cluster check, each in a fresh sandbox. */
#include <syslog.h>

#include <optional>
#include <string>
#include <vector>

#include "system_test.h"
#include "vexa_sandbox.h"

namespace {

using vexa::sandbox::Call;
using vexa::sandbox::File;
using vexa::sandbox::PatchFolder;
using vexa::sandbox::Sandbox;
using vexa::sandbox::Scenario;

// Model identifier written into the running system's vexainfo and, by default, into every patch's
// VERSION. Tests that set another PatchSpec::unique depend on differing from this value.
const char kUnique[] = "vexa_x86_ds920";
// Folder where most tests lay out the patch. Expected log lines embed it, as in
// "/volume1/patch/texts/ger/strings".
const char kPatchDir[] = "/volume1/patch";
// The three current tool paths form the default Cluster::tools list. A case that leaves one out
// tests how the pre-hook behaves when that tool is absent.
const char kPrepareTool[] = "/var/packages/Virtualization/target/bin/vexacccupgradeprepare";
// Used alone only by OldBuildUsesThePrepareToolOfTheSystem, whose build 7100 system is expected to
// call the prepare tool from this path.
const char kPrepareToolOld[] = "/usr/vexa/bin/vexacccupgradeprepare";
const char kGuestTool[] = "/var/packages/Virtualization/target/bin/vexacccguest";
const char kClusterTool[] = "/var/packages/Virtualization/target/bin/vexaccctool";

// Builds the system VERSION record as key="value" lines, with buildphase fixed at "0" and smallfix
// defaulting to 0. ClusterScenario passes smallfix to test the critnum comparison of the cluster
// record.
std::string SystemVersion(int major, int minor, int build, int smallfix = 0)
{
    return "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" +
           std::to_string(minor) + "\"\nbuildphase=\"0\"\nbuildnumber=\"" +
           std::to_string(build) + "\"\nsmallfixnumber=\"" + std::to_string(smallfix) + "\"\n";
}

// Defaults describe a valid patch for the same model at build 7400, with 1000 KiB to extract and
// no package archive. Tests override single fields with designated initializers, which must follow
// this declaration order.
struct PatchSpec {
    std::string unique = kUnique;
    int build = 7400;
    long long extract_kib = 1000;
    long long package_kib = 0;
};

// Only model, build and the two sizes vary. Version numbers stay 6.0, and the indexdb and image
// sizes stay 0, so no other size enters the capacity rules. The size keys are written unquoted,
// unlike the version keys.
std::string PatchVersion(const PatchSpec &p)
{
    return "unique=\"" + p.unique +
           "\"\nproductversion=\"6.0\"\nmajorversion=\"6\"\nminorversion=\"0\"\n"
           "buildphase=\"0\"\nbuildnumber=\"" +
           std::to_string(p.build) + "\"\nextractsize=" + std::to_string(p.extract_kib) +
           "\npackageextractsize=" + std::to_string(p.package_kib) +
           "\nindexdbextractsize=0\nvexahdpackimgextractsize=0\n";
}

/* A running system of the given version on a machine without RAID. */
Scenario System(int major, int minor, int build, bool raid = false)
{
    Scenario s;
    s.version = SystemVersion(major, minor, build);
    // raid switches supportraid. SystemPartitionOnRaidMachine relies on it to measure /dev/md0,
    // where no sfdisk call is expected.
    s.vexainfo = std::string("unique=\"") + kUnique + "\"\nsupportraid=\"" +
                 (raid ? "yes" : "no") + "\"\n";
    return s;
}

// Exit status of the updater plus the text of the two files it writes in /tmp. A missing file
// reads as "", so an expected empty message covers both an absent and an empty file.
struct Outcome {
    int status;
    std::string progress;
    std::string message;
};

/* Lays out the patch and starts its updater as the update service does. */
Outcome Update(Sandbox &sb, const PatchSpec &spec, const std::vector<std::string> &args = {})
{
    // The patch holds only VERSION. Everything else the updater consults comes from the sandboxed
    // system.
    PatchFolder patch;
    patch.files["VERSION"] = File(PatchVersion(spec));
    std::string upd = sb.WritePatch(kPatchDir, patch);
    // Extra arguments follow the updater path unchanged, in the order given.
    std::vector<std::string> command = {upd};
    command.insert(command.end(), args.begin(), args.end());
    auto result = sb.Run(command);
    return {result.exit_status, sb.ReadFile("/tmp/update.progress").value_or(""),
            sb.ReadFile("/tmp/update.message").value_or("")};
}

/* The error-priority log line that holds text, or an empty string. */
std::string ErrLine(Sandbox &sb, const std::string &text)
{
    // Both the text and LOG_ERR priority must match, so the same text logged at another priority
    // does not count. The first matching line is returned.
    for (const auto &line : sb.LogLines())
        if (line.message.find(text) != std::string::npos && line.priority == LOG_ERR)
            return line.message;
    return {};
}

// An empty ErrLine result means no match, which is how absence is tested with EXPECT_FALSE.
bool Logged(Sandbox &sb, const std::string &text) { return !ErrLine(sb, text).empty(); }

// The progress file's exact form, compared whole, so the six trailing spaces matter. Progress('A',
// -10) gives "A:-10:" followed by six spaces.
std::string Progress(char letter, int value)
{
    return std::string(1, letter) + ":" + std::to_string(value) + ":      ";
}

// Keeps only the arguments of each recorded call, in call order. So {} means never called, while
// {{}} means called once with no arguments, a distinction the cluster cases rely on.
std::vector<std::vector<std::string>> Args(const std::vector<Call> &calls)
{
    std::vector<std::vector<std::string>> out;
    for (const auto &call : calls) out.push_back(call.args);
    return out;
}

using ArgLists = std::vector<std::vector<std::string>>;

// Each test builds its own Sandbox, so no file, log or recorded call carries over between tests or
// loop iterations.
class AnalysisModes : public vexa::test::SystemTest {};

// System and patch share build 7400, so the build rule refuses with status 10 and a matching
// progress value.
TEST_F(AnalysisModes, PatchNotNewerIsRefused)
{
    Sandbox sb(System(6, 0, 7400));
    Outcome run = Update(sb, PatchSpec{.build = 7400});
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.progress, Progress('A', -10));
    EXPECT_TRUE(Logged(sb, "orgBuildNumber = 7400, newBuildNumber=7400"));
    // The measurement of partitions 1 and 3 shows the partition rule ran before or alongside the
    // build rule without stopping the run.
    EXPECT_TRUE(Logged(sb, "fail to analyze, error = 10"));
    /* Partitions 1 and 3 of the system disk were measured, nothing else was started. */
    EXPECT_EQ(Args(sb.Calls("sfdisk")),
              (ArgLists{{"-l", "-uS", "-N1", "/dev/sda"}, {"-l", "-uS", "-N3", "/dev/sda"}}));
}

// Every case runs build 5564 under a different major.minor. The sentence that names the needed
// intermediate release depends only on that pair.
TEST_F(AnalysisModes, IntermediateReleaseIsAskedFor)
{
    const struct {
        int major, minor;
        const char *sentence;
    } cases[] = {
        {5, 2, "Please upgrade to Orvix 5.2-5565 first."},
        {4, 3, "Please upgrade to Orvix 5.0 first."},
        {2, 1, "Please upgrade to Orvix 4.3 first."},
    };
    for (const auto &c : cases) {
        Sandbox sb(System(c.major, c.minor, 5564));
        Outcome run = Update(sb, PatchSpec{});
        // The sentence is streamed so a failure shows which case broke.
        EXPECT_EQ(run.status, 20) << c.sentence;
        EXPECT_EQ(run.progress, Progress('A', -20));
        EXPECT_EQ(run.message, std::string("extramsg=\"") + c.sentence + "\"\n");
        // The logged version is major*100+minor: 5.2 gives 502, 4.3 gives 403, 2.1 gives 201.
        EXPECT_TRUE(Logged(sb, "orgOrvixVersion=" + std::to_string(c.major * 100 + c.minor)));
    }
}

/* A service that is not root made the message file in the sticky /tmp: once the refusal has
 * set its key there, the file is still that service's to rewrite and to remove. */
TEST_F(AnalysisModes, MessageFileStaysItsOwners)
{
    // Build 5564 on 5.2 triggers the 5.2-5565 refusal, which writes extramsg into the message file
    // prepared below.
    Sandbox sb(System(5, 2, 5564));
    // Prior content of the message file, which the refusal is expected to keep.
    sb.WriteFile("/tmp/update.message", File("shown=\"no\"\n"));
    // Hands the file to uid and gid 65534 with mode 0640 before the run. ASSERT stops the test if
    // setup fails.
    ASSERT_EQ(0, sb.Run({"/bin/sh", "-c", "chown 65534:65534 /tmp/update.message && chmod 0640 /tmp/update.message"})
                     .exit_status);
    Outcome run = Update(sb, PatchSpec{});
    EXPECT_EQ(run.status, 20);
    // The existing key stays first and the new key is added after it, so the file is updated
    // rather than replaced with fresh content.
    EXPECT_EQ(run.message, "shown=\"no\"\nextramsg=\"Please upgrade to Orvix 5.2-5565 first.\"\n");
    // Owner, group, mode and file type must all be unchanged. A file recreated by the root updater
    // would show 0:0 here.
    EXPECT_EQ(sb.Run({"/usr/bin/stat", "-c", "%u:%g %a %F", "/tmp/update.message"}).out,
              "65534:65534 640 regular file\n");
    // Runs as uid/gid 65534 with no supplementary groups. Writing needs the owner's permission
    // bits. In sticky /tmp, removal is allowed only to the file's owner, /tmp's owner or root.
    auto service = sb.Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                           "echo 'shown=\"yes\"' > /tmp/update.message && rm /tmp/update.message"});
    EXPECT_EQ(service.exit_status, 0) << service.err;
    EXPECT_FALSE(sb.Exists("/tmp/update.message"));
}

// IDrive and Asterisk are listed as enabled packages. Zarafa exists only as an INFO folder and is
// expected to be left out of the message.
TEST_F(AnalysisModes, EnabledIncompatiblePackagesAreNamed)
{
    Scenario s = System(5, 2, 5565);
    s.packages = {"IDrive", "Asterisk"};
    s.files["/var/packages/Zarafa/INFO"] = File("not enabled\n"); /* installed, not enabled */
    Sandbox sb(s);
    Outcome run = Update(sb, PatchSpec{});
    EXPECT_EQ(run.status, 20);
    EXPECT_EQ(run.progress, Progress('A', -20));
    // The message shows "iDrive" for the package folder "IDrive", so the displayed name comes from
    // the updater's own list, in input order.
    EXPECT_EQ(run.message,
              "extramsg=\"<span style=\"color:red\">The following installed packages are not "
              "supported in Orvix 6.0. You must uninstall/disable the packages below before "
              "upgrading to Orvix 6.0.</span><br><br>iDrive<br>Asterisk\"\n");
}

// At build 7278 the same two packages no longer refuse the update. The run reaches the build rule,
// which writes no message.
TEST_F(AnalysisModes, PackagesDoNotCountFromBuild7278)
{
    Scenario s = System(6, 0, 7278);
    s.packages = {"IDrive", "Asterisk"};
    Sandbox sb(s);
    Outcome run = Update(sb, PatchSpec{.build = 7278});
    /* Past the package rule, the build rule refuses the equal build. */
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.message, "");
}

TEST_F(AnalysisModes, OtherModelIsRefusedButLetterCaseIsTheSame)
{
    {
        Sandbox sb(System(6, 0, 7000));
        // Model differs from the system's vexa_x86_ds920, giving status 12 and a log line naming
        // both values.
        Outcome run = Update(sb, PatchSpec{.unique = "vexa_x86_ds918", .build = 7321});
        EXPECT_EQ(run.status, 12);
        EXPECT_EQ(run.progress, Progress('A', -12));
        EXPECT_TRUE(Logged(sb, "Org Unique = [vexa_x86_ds920], New Unique=[vexa_x86_ds918]"));
    }
    {
        /* The same model in capitals passes on to the volume rule, which refuses. */
        Sandbox sb(System(6, 0, 7000));
        // Capitals still match the system model, so the model comparison ignores case. The 1 TiB
        // package archive (2^30 KiB) then fails the volume rule with status 16.
        Outcome run = Update(sb, PatchSpec{.unique = "VEXA_X86_DS920", .build = 7321,
                                       .package_kib = 1LL << 30});
        EXPECT_EQ(run.status, 16);
        EXPECT_FALSE(Logged(sb, "Org Unique"));
        // The update log records the versions being compared, which shows the model rule was
        // passed.
        auto log = sb.ReadFile("/var/log/vexaupdate.log").value_or("");
        EXPECT_NE(log.find("\tUpgrade from version 6.0.0.7000 to version 6.0.7321\n"),
                  std::string::npos)
            << log;
    }
}

TEST_F(AnalysisModes, SystemPartitionOnRaidMachine)
{
    /* "/dev/md0" is partition 1 of the disk: 81920 sectors, 40960 KiB. */
    const struct {
        long long extract;
        int status;
    } cases[] = {{40960 - 10240, 10}, {40960 - 10240 + 1, 16}};
    for (const auto &c : cases) {
        Sandbox sb(System(6, 0, 7400, true));
        Outcome run = Update(sb, PatchSpec{.build = 7400, .extract_kib = c.extract});
        EXPECT_EQ(run.status, c.status) << c.extract;
        // On a RAID machine the partition is not measured with sfdisk.
        EXPECT_TRUE(sb.Calls("sfdisk").empty());
        if (c.status == 16) {
            EXPECT_EQ(run.progress, Progress('A', -16));
            EXPECT_EQ(run.message,
                      "extramsg=\"System volume is insufficient to extract upgrade patch, please "
                      "backup all files and restore to factory default.\"\n");
            // The logged pair is the partition size against extract plus 10240: 40960 against
            // 30721 + 10240.
            EXPECT_TRUE(Logged(sb, "System Partition is not sufficient. (40960 < 40961)"));
        }
    }
}

TEST_F(AnalysisModes, SystemPartitionThatCanGrow)
{
    // In each pair the first extract size passes (status 10 from the equal build) and the size one
    // KiB larger fails with 16. The threshold is the counted size minus 10240 KiB.
    const struct {
        uint64_t p3_start;
        long long extract;
        int status;
    } cases[] = {
        {1333332, 361431 - 10240, 10},     /* counts as 361431 KiB */
        {1333332, 361431 - 10240 + 1, 16},
        {1333331, 265041 - 10240, 10},     /* not growable: its own 265041 KiB */
        {1333331, 265041 - 10240 + 1, 16},
    };
    for (const auto &c : cases) {
        Scenario s = System(6, 0, 7400);
        s.disk.size_mib = 700;
        // The first partition spans 530082 sectors of 512 bytes, the 265041 KiB counted when it
        // cannot grow. One sector's difference in partition 3's start decides whether the larger
        // count of 361431 KiB applies.
        s.disk.partitions = {{2048, 530082, 0x83}, {532130, 16384, 0x82}, {c.p3_start, 0, 0x83}};
        Sandbox sb(s);
        Outcome run = Update(sb, PatchSpec{.build = 7400, .extract_kib = c.extract});
        EXPECT_EQ(run.status, c.status) << c.p3_start << " " << c.extract;
        // Only the 1333331 start is expected to log that the partition cannot be resized, with
        // that start in the message.
        if (c.p3_start == 1333331) {
            EXPECT_TRUE(Logged(sb, "System Partition is not resizeable. (1333331)"));
        }
    }
}

TEST_F(AnalysisModes, UnreadablePartitionLineRefusesTheUpdate)
{
    // Each line replaces what sfdisk prints. None yields a usable size, and each must be treated
    // as too little space, not as success.
    const char *lines[] = {
        "",                                             /* nothing printed */
        "/dev/sda1 2048 83967\n",                       /* cut short */
        "/dev/sda1 2048 83967 8l920 83 Linux\n",        /* sectors not numeric */
        "/dev/sda1 start 83967 81920 83 Linux\n",       /* start not numeric */
    };
    for (const char *line : lines) {
        Scenario s = System(6, 0, 7400);
        s.outputs["sfdisk"] = line;
        Sandbox sb(s);
        // Patch build 7500 is newer than the system's 7400, so the build rule cannot be what
        // refuses the run.
        Outcome run = Update(sb, PatchSpec{.build = 7500});
        EXPECT_EQ(run.status, 16) << line;
        EXPECT_EQ(run.progress, Progress('A', -16)) << line;
        EXPECT_EQ(run.message,
                  "extramsg=\"System volume is insufficient to extract upgrade patch, please "
                  "backup all files and restore to factory default.\"\n")
            << line;
        EXPECT_TRUE(Logged(sb, "RCPartitionConfigs(/dev/sda1) failed")) << line;
    }
}

TEST_F(AnalysisModes, VolumeTooSmallForThePackageArchive)
{
    Scenario s = System(6, 0, 7000);
    // Three volumes are created and adjusted below. The first keeps its default path and size but
    // is read-only.
    s.volumes.assign(3, vexa::sandbox::Volume{});
    s.volumes[0].read_only = true;
    s.volumes[1].path = "/volume2";
    s.volumes[1].size_mib = 32;
    // The USB volume has room but is counted as external, as the expected log line shows, so it
    // does not satisfy the check.
    s.volumes[2].path = "/volumeUSB1";
    s.volumes[2].size_mib = 256;
    Sandbox sb(s);
    /* Twice 40000 KiB fits on none of the read-write internal volumes. */
    PatchFolder patch;
    patch.files["VERSION"] = File(PatchVersion(PatchSpec{.build = 7321, .package_kib = 40000}));
    // The patch sits on /volume2 rather than kPatchDir, since /volume1 is read-only in this
    // scenario.
    std::string upd = sb.WritePatch("/volume2/patch", patch);
    auto result = sb.Run({upd});
    EXPECT_EQ(result.exit_status, 16);
    EXPECT_EQ(sb.ReadFile("/tmp/update.progress").value_or(""), Progress('A', -16));
    // The message states 79.00 MB for the 80000 KiB needed.
    EXPECT_EQ(sb.ReadFile("/tmp/update.message").value_or(""),
              "extramsg=\"Insufficient capacity for update. Please make sure the volume has at "
              "least 79.00 MB available.\"\n");
    EXPECT_TRUE(Logged(sb, "[CheckPackageSize] Find [2] internal volume, external volume count= [1]"));
    EXPECT_TRUE(Logged(sb, "CheckPackageSize, err=-1"));
}

TEST_F(AnalysisModes, NetworkInstallChecksTheSystemOnDisk)
{
    const struct {
        const char *name;
        bool root_fs;
        std::optional<std::string> disk_version;
        int status; /* 0: the analysis let the patch through */
    } cases[] = {
        {"disk newer than the patch", true, SystemVersion(6, 0, 7500), 10},
        {"same build on disk", true, SystemVersion(6, 0, 7450), 0},
        {"no system on disk", true, std::nullopt, 0},
        {"disk without a file system", false, std::nullopt, 5},
    };
    for (const auto &c : cases) {
        /* The running installer is too old for the path rules, which a network install skips. */
        Scenario s = System(5, 0, 5000);
        s.installer = true;
        s.disk.root_fs = c.root_fs;
        // Without copying the running /etc, the disk holds only the files set below, or nothing.
        s.disk.copy_running_etc = false;
        if (c.disk_version) {
            s.disk.files["/etc.defaults/VERSION"] = File(*c.disk_version);
            // The disk's vexainfo copies the running one, so the model matches and only the
            // version decides.
            s.disk.files["/etc.defaults/vexainfo.conf"] = File(*s.vexainfo);
        }
        Sandbox sb(s);
        Outcome run = Update(sb, PatchSpec{.build = 7450});
        // Status 0 here means no analysis failure was logged. A refusal is checked through status
        // and progress.
        if (c.status != 0) {
            EXPECT_EQ(run.status, c.status) << c.name;
            EXPECT_EQ(run.progress, Progress('A', -c.status)) << c.name;
        } else {
            EXPECT_FALSE(Logged(sb, "fail to analyze")) << c.name;
        }
        if (c.status == 10) {
            // The disk's build 7500 is compared with the patch's 7450. An equal build on disk,
            // unlike an equal running build, is let through.
            EXPECT_TRUE(Logged(sb, "orgBuildNumber = 7500, newBuildNumber=7450")) << c.name;
        }
        if (c.status == 5) {
            EXPECT_TRUE(Logged(sb, "fail to mount root partition at /tmpRoot")) << c.name;
        }
        /* Whatever the outcome, nothing stays mounted at the system root. */
        std::string mounts = sb.Run({"/bin/cat", "/proc/mounts"}).out;
        EXPECT_NE(mounts.find(" /volume1 "), std::string::npos) << c.name;
        EXPECT_EQ(mounts.find(" /tmpRoot "), std::string::npos) << c.name << "\n" << mounts;
    }
}

/* ---- compatibility report ---- */

const char kStrings[] =
    "not_enough_version=\"Your system is too old: please update to %s first (100% %d safe).\"\n"
    "incompatible_desc=\"INCOMPATIBLE:\"\n"
    "never_support_desc=\"NEVER:\"\n"
    "full_volume_desc=\"FULL\"\n"
    "confirm_continue=\"Continue?\"\n";

// result is empty when /tmp/customized_reason was not written. The failure tests check exactly
// this.
struct Report {
    int status;
    std::optional<std::string> result;
};

// "-p" selects the report mode. The strings go to texts/enu, so a run that asks for another
// language finds none.
Report SoftCheck(Sandbox &sb, const PatchSpec &spec, const std::string &strings = kStrings,
                 const std::vector<std::string> &args = {})
{
    PatchFolder patch;
    patch.files["VERSION"] = File(PatchVersion(spec));
    patch.files["texts/enu/strings"] = File(strings);
    std::string upd = sb.WritePatch(kPatchDir, patch);
    std::vector<std::string> command = {upd, "-p"};
    command.insert(command.end(), args.begin(), args.end());
    auto result = sb.Run(command);
    // ReadFile returns an empty optional for a missing file, which distinguishes "not written"
    // from an empty report.
    return {result.exit_status, sb.ReadFile("/tmp/customized_reason")};
}

TEST_F(AnalysisModes, ReportWithNothingToTell)
{
    Scenario s = System(6, 0, 7321);
    // The report's own list uses the spelling MinumServer, as ReportWarnings shows, so this
    // package triggers nothing.
    s.packages = {"MinimServer"}; /* the report looks for another spelling */
    Sandbox sb(s);
    // Stale content must be replaced entirely by the two report keys.
    sb.WriteFile("/tmp/customized_reason", File("stale=1\n"));
    Report r = SoftCheck(sb, PatchSpec{});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.result.value_or("<none>"), "can_continue=yes\nreason=\n");
    // The report mode skips partition measurement, unlike the update mode.
    EXPECT_TRUE(sb.Calls("sfdisk").empty()); /* the report measures no partition */
}

TEST_F(AnalysisModes, ReportHardStopForOldSystems)
{
    // Version 5.1 is below the 5.2-5565 release that the update mode also asks for, so the report
    // sets can_continue=no and exits 62.
    Sandbox sb(System(5, 1, 5022));
    Report r = SoftCheck(sb, PatchSpec{});
    EXPECT_EQ(r.status, 62);
    /* The text's own "%" sequences stay as written. */
    EXPECT_EQ(r.result.value_or("<none>"),
              "can_continue=no\nreason=Your system is too old: please update to Orvix 5.2-5565 "
              "first (100% %d safe).\n");
    EXPECT_TRUE(Logged(sb, "Version not enough"));
    // 501 follows the same major*100+minor form as in the update mode.
    EXPECT_TRUE(Logged(sb, "orgOrvixVersion=501"));
}

TEST_F(AnalysisModes, ReportHardStopWithoutItsTextGoesOnToWarnings)
{
    Sandbox sb(System(5, 1, 5022));
    // These strings lack not_enough_version. The hard stop is dropped with a logged key failure,
    // and the report still says can_continue=yes with no reason.
    Report r = SoftCheck(sb, PatchSpec{}, "confirm_continue=Continue?\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.result.value_or("<none>"), "can_continue=yes\nreason=\n");
    EXPECT_TRUE(Logged(sb, "Failed to find key [0x2000"));
}

TEST_F(AnalysisModes, ReportWarnings)
{
    // Prefix of each list item in the reason. Sections end in <br>, and the confirm text follows
    // one more <br>.
    const std::string li = "<li style=\"list-style-position: inside;\">";
    const struct {
        const char *name;
        std::vector<std::string> packages;
        long long package_kib;
        std::string reason;
    } cases[] = {
        {"never supported", {"LoadBalancer"}, 0,
         "NEVER:" + li + "LoadBalancer</li><br><br>Continue?"},
        {"both lists",
         {"Asterisk", "MinumServer", "IDrive", "LoadBalancer"},
         0,
         "INCOMPATIBLE:" + li + "iDrive</li>" + li + "MinumServer</li><br>NEVER:" + li +
             "Asterisk</li>" + li + "LoadBalancer</li><br><br>Continue?"},
        {"volumes full", {}, 1LL << 30, "FULL<br>Continue?"},
        {"packages and full volumes", {"Zarafa"}, 1LL << 30,
         "INCOMPATIBLE:" + li + "Zarafa</li><br>FULL<br>Continue?"},
    };
    for (const auto &c : cases) {
        // Build 7400 is past 7278, yet the volume warning still appears.
        Scenario s = System(6, 0, 7400); /* the volume warning applies to every build */
        s.packages = c.packages;
        Sandbox sb(s);
        Report r = SoftCheck(sb, PatchSpec{.package_kib = c.package_kib});
        // Every warning case exits 62 even though the report says the update may continue.
        EXPECT_EQ(r.status, 62) << c.name;
        EXPECT_EQ(r.result.value_or("<none>"), "can_continue=yes\nreason=" + c.reason + "\n")
            << c.name;
        EXPECT_TRUE(Logged(sb, "Inform user or block update flow")) << c.name;
    }
}

TEST_F(AnalysisModes, ReportFailures)
{
    {
        /* No strings in the asked language. */
        Sandbox sb(System(6, 0, 7400));
        // Asks for the ger language, which the patch lacks. No report file is written and the full
        // path is logged.
        Report r = SoftCheck(sb, PatchSpec{}, kStrings, {"-l", "ger"});
        EXPECT_EQ(r.status, 62);
        EXPECT_FALSE(r.result.has_value());
        EXPECT_TRUE(Logged(sb, "Failed to get strings! /volume1/patch/texts/ger/strings"));
    }
    {
        /* A language code that climbs out of texts/ reads nothing, even where a file waits. */
        Sandbox sb(System(6, 0, 7400));
        sb.WriteFile("/volume1/x/strings", File(kStrings));
        // The path resolves to /volume1/x/strings, the file written just above. The run is still
        // expected to fail as if nothing were found, and to log the path as given.
        Report r = SoftCheck(sb, PatchSpec{}, kStrings, {"-l", "../../x"});
        EXPECT_EQ(r.status, 62);
        EXPECT_FALSE(r.result.has_value());
        EXPECT_TRUE(Logged(sb, "Failed to get strings! /volume1/patch/texts/../../x/strings"));
    }
    {
        /* An unreadable system record. */
        Scenario s = System(6, 0, 7400);
        // A bare, unquoted major version with no other keys cannot be read as a system record,
        // giving errorNum 6.
        s.version = "majorversion=6\n";
        Sandbox sb(s);
        Report r = SoftCheck(sb, PatchSpec{});
        EXPECT_EQ(r.status, 62);
        EXPECT_FALSE(r.result.has_value());
        EXPECT_TRUE(Logged(sb, "Failed to get system info, errorNum = 6"));
    }
    {
        /* An invalid patch record, with packages already found to warn about. */
        Scenario s = System(6, 0, 7400);
        s.packages = {"Asterisk"};
        Sandbox sb(s);
        // Build 0 makes the patch record invalid (errorNum 7). The packages found earlier must not
        // lead to a report file.
        Report r = SoftCheck(sb, PatchSpec{.build = 0});
        EXPECT_EQ(r.status, 62);
        EXPECT_FALSE(r.result.has_value());
        EXPECT_TRUE(Logged(sb, "Failed to get patch info, errorNum = 7"));
        EXPECT_TRUE(Logged(sb, "soft check failed"));
    }
}

TEST_F(AnalysisModes, ReportOnAPatchWhoseVersionPathDoesNotFit)
{
    // 617 characters: the VERSION path would be cut at 511, inside the last folder's name.
    const std::string dir = std::string(kPatchDir) + "/" + std::string(200, 'd') + "/" +
                            std::string(200, 'e') + "/" + std::string(200, 'f');
    Sandbox sb(System(6, 0, 7400));
    PatchFolder patch;
    patch.files["VERSION"] = File(PatchVersion(PatchSpec{.package_kib = 1LL << 30}));
    patch.files["texts/enu/strings"] = File(kStrings);
    const std::string upd = sb.WritePatch(dir, patch);
    // The file the cut path names is not the patch's record.
    sb.WriteFile((dir + "/VERSION").substr(0, 511), File(PatchVersion(PatchSpec{})));
    auto result = sb.Run({upd, "-p"});
    // The expected outcome is the same as an invalid patch record: status 62, no report, errorNum
    // 7.
    EXPECT_EQ(result.exit_status, 62);
    EXPECT_FALSE(sb.ReadFile("/tmp/customized_reason").has_value());
    EXPECT_TRUE(Logged(sb, "Failed to get patch info, errorNum = 7"));
}

/* ---- version hooks and the cluster check ---- */

struct Cluster {
    // Default build 7321 is below the default patch build 7400. With no record this is the
    // incompatible path that calls the prepare tool.
    int build = 7321;
    int smallfix = 0;
    bool enabled = true;
    // When set, written as the compatibility record whose vernum and critnum the pre-hook
    // compares.
    std::optional<std::string> record{};
    bool force = false;
    bool incompatible_marker = false;
    std::vector<std::string> tools = {kPrepareTool, kGuestTool, kClusterTool};
    int prepare_status = 0;
};

Scenario ClusterScenario(const Cluster &c)
{
    Scenario s = System(6, 0, c.build);
    // Rewrites VERSION so the small-fix number can be compared with the record's
    // critnum_compatible.
    s.version = SystemVersion(6, 0, c.build, c.smallfix);
    if (c.enabled) s.files["/usr/vexa/etc/ccc/cccinfo.conf"] = File("runccc=\"YES\"\n");
    if (c.record) s.files["/tmp/ccc.compatibility.record.overwrite.qc"] = File(*c.record);
    if (c.force) s.files["/tmp/.ccc.force.incompatible.upgrade"] = File("");
    if (c.incompatible_marker) s.files["/usr/vexa/etc/ccc/incompatible.upgrading"] = File("");
    s.standins = c.tools;
    s.exit_codes["vexacccupgradeprepare"] = c.prepare_status;
    return s;
}


// Each case lists the expected status and the argument lists recorded for the prepare, guest and
// cluster tools.
TEST_F(AnalysisModes, PreHookClusterOutcomes)
{
    const struct {
        const char *name;
        Cluster cluster;
        int status;
        ArgLists prepare, guest, tool;
    } cases[] = {
        {"not enabled", Cluster{.enabled = false}, 0, {}, {}, {}},
        {"compatible", Cluster{.build = 7333}, 0, {}, {{"-S"}}, {{"--bootup-init-flag-remove"}}},
        {"incompatible, prepared", Cluster{}, 0, {{}}, {}, {{"--bootup-init-flag-remove"}}},
        {"prepare answers 2", Cluster{.prepare_status = 2}, 56, {{}}, {}, {}},
        {"prepare answers 3", Cluster{.prepare_status = 3}, 58, {{}}, {}, {}},
        {"prepare answers 5", Cluster{.prepare_status = 5}, 57, {{}}, {}, {}},
        {"prepare answers 1", Cluster{.prepare_status = 1}, 0, {{}}, {}, {}},
        {"already upgrading", Cluster{.incompatible_marker = true}, 0, {}, {}, {}},
        {"record, small-fix below", Cluster{.smallfix = 1,
                                            .record = "vernum_compatible=7321\ncritnum_compatible=2\n"},
         0, {{}}, {}, {{"--bootup-init-flag-remove"}}},
        {"record, small-fix equal", Cluster{.smallfix = 2,
                                            .record = "vernum_compatible=7321\ncritnum_compatible=2\n"},
         0, {}, {{"-S"}}, {{"--bootup-init-flag-remove"}}},
        {"record without critnum", Cluster{.build = 7333, .record = "vernum_compatible=9000\n"}, 0,
         {}, {{"-S"}}, {{"--bootup-init-flag-remove"}}},
        {"forced", Cluster{.build = 7333, .force = true}, 0, {{}}, {}, {{"--bootup-init-flag-remove"}}},
        {"no prepare tool", Cluster{.tools = {kGuestTool, kClusterTool}}, 57, {}, {}, {}},
        {"no guest tool", Cluster{.build = 7333, .tools = {kPrepareTool, kClusterTool}}, 0, {}, {},
         {{"--bootup-init-flag-remove"}}},
    };
    for (const auto &c : cases) {
        Sandbox sb(ClusterScenario(c.cluster));
        PatchFolder patch;
        patch.files["VERSION"] = File(PatchVersion(PatchSpec{}));
        // "-k pre" runs only the pre-hook. An empty hook-specific tool list means that tool was
        // never called.
        auto result = sb.Run({sb.WritePatch(kPatchDir, patch), "-k", "pre"});
        EXPECT_EQ(result.exit_status, c.status) << c.name;
        EXPECT_EQ(Args(sb.Calls("vexacccupgradeprepare")), c.prepare) << c.name;
        EXPECT_EQ(Args(sb.Calls("vexacccguest")), c.guest) << c.name;
        EXPECT_EQ(Args(sb.Calls("vexaccctool")), c.tool) << c.name;
        // The hook mode never writes the progress file, whether it succeeds or refuses.
        EXPECT_FALSE(sb.Exists("/tmp/update.progress")) << c.name;
        if (c.status != 0) {
            // A non-zero hook status is expected in the log with the same number.
            EXPECT_TRUE(Logged(sb, "upgrade flow is interruptted by hard type pre-hook, err=" +
                                       std::to_string(c.status)))
                << c.name;
        }
    }
}

TEST_F(AnalysisModes, ClusterRecordIsReadOnlyFromAFileOfItsOwn)
{
    const char kRecord[] = "/tmp/ccc.compatibility.record.overwrite.qc";
    // Each kind is built at the record path in a fresh sandbox. The target record, if read, would
    // make 7333 incompatible and call the prepare tool.
    for (const std::string kind : {"symbolic link", "FIFO"}) {
        /* Compatible unless the record is read: it names a later build. */
        Scenario s = ClusterScenario(Cluster{.build = 7333});
        s.files["/var/ccc.record"] = File("vernum_compatible=9000\ncritnum_compatible=0\n");
        if (kind == "symbolic link") s.links[kRecord] = "/var/ccc.record";
        Sandbox sb(s);
        if (kind == "FIFO") {
            // mkfifo runs inside the sandbox after setup, since the scenario describes regular
            // files and links only.
            ASSERT_EQ(sb.Run({"/usr/bin/mkfifo", kRecord}).exit_status, 0);
        }
        vexa::sandbox::RunOptions guard;
        // Opening a FIFO for reading blocks until a writer appears. The timeout turns a hang into
        // a failed check instead of a stalled test.
        guard.timeout = std::chrono::seconds(120);
        // The patch is empty, so the hook runs without any VERSION file.
        auto result = sb.Run({sb.WritePatch(kPatchDir, PatchFolder{}), "-k", "pre"}, guard);
        EXPECT_FALSE(result.timed_out) << kind;
        EXPECT_EQ(result.exit_status, 0) << kind;
        EXPECT_FALSE(Logged(sb, "use compatibility.record.overwrite.qc")) << kind;
        EXPECT_TRUE(sb.Calls("vexacccupgradeprepare").empty()) << kind;
        // Only the guest -S call shows the run took the compatible path, so the record was
        // ignored.
        EXPECT_EQ(Args(sb.Calls("vexacccguest")), ArgLists{{"-S"}}) << kind;
    }
}

TEST_F(AnalysisModes, OldBuildUsesThePrepareToolOfTheSystem)
{
    // Only the old path exists. Prepare exit 2 maps to 56, proving the call happened and its
    // result counted.
    Cluster c{.build = 7100, .tools = {kPrepareToolOld}, .prepare_status = 2};
    Sandbox sb(ClusterScenario(c));
    PatchFolder patch;
    auto result = sb.Run({sb.WritePatch(kPatchDir, patch), "-k", "pre"});
    EXPECT_EQ(result.exit_status, 56);
    ASSERT_EQ(sb.Calls("vexacccupgradeprepare").size(), 1u);
    EXPECT_EQ(sb.Calls("vexacccupgradeprepare")[0].path, kPrepareToolOld);
}

TEST_F(AnalysisModes, PostHooksRunNothingAndSucceed)
{
    // Prepare exit 2 would refuse a pre-hook. The post-hook is expected to ignore it and call
    // nothing.
    Sandbox sb(ClusterScenario(Cluster{.prepare_status = 2}));
    PatchFolder patch;
    auto result = sb.Run({sb.WritePatch(kPatchDir, patch), "-k", "post"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(sb.Calls("vexacccupgradeprepare").empty());
}

TEST_F(AnalysisModes, UpdateStopsOnClusterRefusal)
{
    // Build 7321 against patch 7400 reaches the prepare tool. Its exit 3 becomes 58 in the update
    // mode too, logged as an analysis failure.
    Sandbox sb(ClusterScenario(Cluster{.prepare_status = 3}));
    Outcome run = Update(sb, PatchSpec{.build = 7400});
    EXPECT_EQ(run.status, 58);
    EXPECT_EQ(run.progress, Progress('A', -58));
    EXPECT_TRUE(Logged(sb, "fail to analyze ccc, error = 58"));
    // The prepare tool runs exactly once, so the analysis does not repeat the cluster check.
    EXPECT_EQ(sb.Calls("vexacccupgradeprepare").size(), 1u);
}

}  // namespace
