/* The program's run modes and the update mode's driver, as the appliance runs them. */
#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "flash_patch.h"
#include "root_mount.h"
#include "system_test.h"

using namespace vexa::sandbox;

namespace {

// Each test here is skipped, with the reason, when SystemTest's SetUp finds that no sandbox can be
// built.
class UpdaterModesTest : public vexa::test::SystemTest {};

const char kUnique[] = "vexa_x86_64_qa310p";
const char kProgress[] = "/tmp/update.progress";
const char kUpdateLog[] = "/var/log/vexaupdate.log";
const char kPatchDir[] = "/volume1/upd@te";
// Text that no run of the tests below may print or log; each test that checks for it expects it
// absent.
const char kNotAvailable[] = "is not available in this build";

// The running system's VERSION record. The default build 7321 is what ExpectFailure relies on when
// it looks for "No need to reset reason for v.7321 ".
std::string SystemVersion(int build = 7321)
{
    return "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
           "buildnumber=\"" + std::to_string(build) + "\"\n";
}

// The unique line comes first, so the disk-check cases can drop it by cutting up to the first
// newline.
std::string PatchVersion(int build, const std::string &unique = kUnique)
{
    return "unique=\"" + unique + "\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\n"
           "productversion=\"6.2\"\nbuildnumber=\"" + std::to_string(build) + "\"\n"
           "extractsize=\"1000\"\npackageextractsize=\"10\"\nindexdbextractsize=\"0\"\n"
           "vexahdpackimgextractsize=\"0\"\n";
}

// Boot partition 2 starts with "old kernel", so "old kernel" still read there after a run shows
// that nothing was flashed. It holds no grub_cksum.vexa and the patches below bring none either,
// so a run that reaches the flash phase stops.
Scenario Appliance()
{
    Scenario s;
    s.version = SystemVersion();
    s.vexainfo = std::string("unique=\"") + kUnique + "\"\n";
    s.boot2 = {{"zImage", "old kernel"}, {"rd.gz", "old ramdisk"}};
    return s;
}

/* A patch in /volume1/upd@te; returns the path of its updater. */
std::string Patch(Sandbox &sb, const std::string &version, bool no_flash)
{
    // The patch carries no grub_cksum.vexa; only with the empty noflashupdate marker does a run
    // skip the flash phase instead of failing there.
    PatchFolder p;
    p.files = {{"VERSION", version}, {"zImage", "new kernel"}, {"rd.gz", "new ramdisk"}};
    if (no_flash) p.files["noflashupdate"] = "";
    return sb.WritePatch(kPatchDir, p);
}

/* Messages carry the logging site first: "updater/file.cpp:LINE text". */
bool Logged(Sandbox &sb, int priority, const std::string &text)
{
    // The pattern is anchored at the start, so m.length() is the length of the site prefix. The
    // rest of the message must equal text exactly, and at the given priority.
    static const std::regex site(R"(^(updater|lib)/[a-z_/]+\.cpp:[0-9]+ )");
    for (const LogLine &l : sb.LogLines()) {
        std::smatch m;
        if (l.priority == priority && std::regex_search(l.message, m, site) &&
            l.message.substr(m.length()) == text)
            return true;
    }
    return false;
}

// Unlike Logged, this ignores priority and site and accepts the text anywhere in a message.
bool LoggedContaining(Sandbox &sb, const std::string &part)
{
    for (const std::string &m : sb.LogMessages())
        if (m.find(part) != std::string::npos) return true;
    return false;
}

/* Texts of the update log, stamps checked and dropped. */
std::vector<std::string> UpdateLog(Sandbox &sb)
{
    // A line without the expected stamp and tab is kept as "BAD LINE: ..." instead of being
    // dropped, so a list comparison fails and shows it.
    static const std::regex line(R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t(.*)$)");
    std::vector<std::string> texts;
    std::istringstream in(sb.ReadFile(kUpdateLog).value_or(""));
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            texts.push_back(m[1]);
        else
            texts.push_back("BAD LINE: " + l);
    }
    return texts;
}

// Record('A', -21) gives "A:-21:      ", which is twelve characters. Record('C', 100) gives
// "C:100:      ", also twelve. Record('R', 0) gives only ten, which is why some checks compare
// just the part up to the second colon.
std::string Record(char letter, int value)
{
    return std::string(1, letter) + ":" + std::to_string(value) + ":      ";
}

TEST_F(UpdaterModesTest, HelpPrintsUsageAndChangesNothing)
{
    Sandbox sb(Appliance());
    const std::string updater = Patch(sb, PatchVersion(7400), true);
    // args is a copy, so putting the updater in front does not touch the initializer. The second
    // list checks that -h wins even between options that are invalid.
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"-x", "-h", "-z"}}) {
        args.insert(args.begin(), updater);
        RunResult r = sb.Run(args);
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        std::istringstream out(r.out);
        std::vector<std::string> lines;
        for (std::string l; std::getline(out, l);) lines.push_back(l);
        // ASSERT stops the test here so that lines[1] and lines[9] are never read out of range.
        ASSERT_EQ(10u, lines.size()) << r.out;
        EXPECT_EQ("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]", lines[1]);
        EXPECT_EQ(" -b: update bios.", lines[9]);
    }
    EXPECT_FALSE(sb.Exists(kProgress));
    // Each of the two runs adds one "Start of the update..." line. The absent progress file shows
    // that help stops before any record.
    EXPECT_EQ((std::vector<std::string>{"Start of the update...", "Start of the update..."}),
              UpdateLog(sb));
    EXPECT_TRUE(Logged(sb, LOG_ERR, "Start of the updater..."));
    EXPECT_EQ("old kernel", sb.BootFiles(2)["zImage"]);
}

TEST_F(UpdaterModesTest, BadOptionsEndWithA21)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-z"}, "updater: invalid option [?]"},
        {{"-x", "-v"}, "updater: invalid option [?]"},
        {{"-k", "both"}, "updater: invalid option for -k [pre/post]"},
    };
    // A fresh sandbox per case keeps one case's progress file and log from satisfying the next.
    for (auto &c : cases) {
        Sandbox sb(Appliance());
        const std::string updater = Patch(sb, PatchVersion(7400), true);
        c.args.insert(c.args.begin(), updater);
        RunResult r = sb.Run(c.args);
        EXPECT_EQ(255, r.exit_status) << DescribeRun(sb, r);
        // The record carries -21 while the process exits with 255.
        EXPECT_EQ(Record('A', -21), sb.ReadFile(kProgress).value_or("(none)"));
        EXPECT_TRUE(Logged(sb, LOG_ERR, c.message)) << DescribeRun(sb, r);
        EXPECT_EQ("old kernel", sb.BootFiles(2)["zImage"]);
    }
}

TEST_F(UpdaterModesTest, BiosAndFactoryEnterTheThirdWord)
{
    Sandbox sb(Appliance());
    const std::string updater = Patch(sb, PatchVersion(7400), true);

    // With -b and -f, the directory is argv[2]. A missing one fails the chdir with errno 2 and
    // exit 3.
    RunResult r = sb.Run({updater, "-b", "/no/such/dir"});
    EXPECT_EQ(3, r.exit_status) << DescribeRun(sb, r);
    EXPECT_TRUE(Logged(sb, LOG_ERR, "fail to chdir, errno = 2, No such file or directory"));

    // The directory is the third word: here "-b", which does not exist.
    r = sb.Run({updater, "-x", "-b", kPatchDir});
    EXPECT_EQ(3, r.exit_status) << DescribeRun(sb, r);

    // None of the three runs writes a progress record.
    r = sb.Run({updater, "-f", "/missing"});
    EXPECT_EQ(3, r.exit_status) << DescribeRun(sb, r);
    EXPECT_FALSE(sb.Exists(kProgress));
}

TEST_F(UpdaterModesTest, RecoveryCheckWithoutACopyTouchesNothing)
{
    Sandbox sb(Appliance());
    const std::string updater = Patch(sb, PatchVersion(7400), true);
    // /mnt holds no .vexa/patch, so the check fails with 255 before any record, install-flag write
    // or copy onto either boot partition.
    RunResult r = sb.Run({updater, "-a", "/mnt"});
    EXPECT_EQ(255, r.exit_status) << DescribeRun(sb, r);
    EXPECT_TRUE(Logged(sb, LOG_ERR, "fail to verify recover patch at /mnt/.vexa/patch"));
    EXPECT_FALSE(sb.Exists(kProgress));
    EXPECT_EQ("", sb.InstallFlagWrites());
    EXPECT_EQ("old kernel", sb.BootFiles(2)["zImage"]);
    EXPECT_TRUE(sb.BootFiles(1).empty() || !sb.BootFiles(1).count("zImage"));
}

TEST_F(UpdaterModesTest, DiskCheckOnANormalSystemIsRefused)
{
    Sandbox sb(Appliance());
    const std::string updater = Patch(sb, PatchVersion(7400), true);
    // Outside the installer, -d is refused before /tmpRoot is made.
    RunResult r = sb.Run({updater, "-d", kPatchDir});
    EXPECT_EQ(255, r.exit_status) << DescribeRun(sb, r);
    EXPECT_TRUE(Logged(sb, LOG_ERR, "Bad parameters: is network install: 0"));
    EXPECT_FALSE(sb.Exists("/tmpRoot"));
}

bool TmpRootMounted(Sandbox &sb)
{
    // This guards against a mount table that was not read: an empty text would otherwise pass as
    // "not mounted".
    const std::string mounts = sb.ReadFile("/proc/mounts").value_or("");
    EXPECT_NE(std::string::npos, mounts.find(" /volume1 ")) << "mount table not read: " << mounts;
    return mounts.find(" /tmpRoot ") != std::string::npos;
}

TEST_F(UpdaterModesTest, DiskCheckInTheInstallerMountsAndUnmounts)
{
    struct Case {
        int disk_build;
        int patch_build;
        bool disk_fs;
        int status;
        bool disk_system = true;  // the disk holds a system's version record
        bool patch_unique = true;
        int ncq_exit = 0;
    } cases[] = {
        {7321, 7400, true, 0},                  // newer patch
        {7321, 7321, true, 0},                  // the same build is allowed here
        {7400, 7321, true, 10},                 // older patch
        {7321, 7400, false, 5},                 // no file system on the disk: not mountable
        {7400, 7321, true, 0, false},           // no system on the disk: any patch goes
        {7321, 7400, true, 9, true, false, 1},  // bad patch record; NCQ script fails quietly
    };
    // Expected statuses: 0 for a newer or equal build, 10 for an older one, 5 when the disk has no
    // mountable root, and 9 when the patch lacks its unique line. Every case calls the NCQ script
    // exactly once and leaves /tmpRoot unmounted.
    for (const auto &c : cases) {
        Scenario s = Appliance();
        s.installer = true;
        s.standins = {"/usr/vexa/etc/rc.d/J30DisableNCQ.sh"};
        s.disk.copy_running_etc = false;
        s.disk.root_fs = c.disk_fs;
        s.disk.files = {
            {"/etc.defaults/vexainfo.conf", std::string("unique=\"") + kUnique + "\"\n"}};
        // Without this file the disk holds no system, and case five's older patch is then
        // accepted.
        if (c.disk_system) s.disk.files["/etc.defaults/VERSION"] = SystemVersion(c.disk_build);
        Sandbox sb(s);
        std::string version = PatchVersion(c.patch_build);
        // Drops "unique=...\n", so the VERSION record starts with majorversion.
        if (!c.patch_unique) version = version.substr(version.find('\n') + 1);
        const std::string updater = Patch(sb, version, false);
        sb.SetExitCode("J30DisableNCQ.sh", c.ncq_exit);
        RunResult r = sb.Run({updater, "-d", kPatchDir});
        EXPECT_EQ(c.status, r.exit_status) << DescribeRun(sb, r);
        EXPECT_FALSE(TmpRootMounted(sb)) << DescribeRun(sb, r);
        EXPECT_EQ(1u, sb.Calls("J30DisableNCQ.sh").size());
        EXPECT_EQ(c.ncq_exit == 0, Logged(sb, LOG_ERR, "Disable NCQ done"));
        if (c.status == 5) {
            EXPECT_TRUE(Logged(sb, LOG_ERR, "fail to mount root partition at /tmpRoot"));
        }
        EXPECT_FALSE(sb.Exists(kProgress));
    }
}

/* A failed update run's common traces. */
void ExpectFailure(Sandbox &sb, const RunResult &r, char letter, int code)
{
    // Only the start of the progress file is compared, over the length of Record(letter, -code).
    // For example "A:-12:      " is twelve characters.
    EXPECT_EQ(code, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ(Record(letter, -code), sb.ReadFile(kProgress).value_or("(none)").substr(0, Record(letter, -code).size()));
    const std::string text = "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
    EXPECT_TRUE(Logged(sb, LOG_ERR, text)) << DescribeRun(sb, r);
    std::vector<std::string> log = UpdateLog(sb);
    ASSERT_FALSE(log.empty());
    // The failure text must be the last line of the update log and also appear in the system log.
    EXPECT_EQ(text, log.back());
    EXPECT_TRUE(Logged(sb, LOG_ERR, "No need to reset reason for v.7321 "));
    EXPECT_EQ("old kernel", sb.BootFiles(2)["zImage"]);
    EXPECT_EQ("", sb.InstallFlagWrites());
    // The install flag is never written, the boot partition keeps its old kernel, and no upgrade
    // archive is left on /volume1.
    EXPECT_FALSE(sb.Exists("/volume1/VexaUpgrade.tar.gz") || sb.Exists("/volume1/VexaUpgrade.tar"));
}

TEST_F(UpdaterModesTest, GroupAndSmallUpdatesFlashAndNeedTheGrubChecksums)
{
    // -g and "-r /volume1" both take the flash path when the patch has no noflashupdate marker.
    const std::vector<std::string> modes[] = {{"-g"}, {"-r", "/volume1"}};
    for (const auto &mode : modes) {
        Sandbox sb(Appliance());
        std::vector<std::string> args = {Patch(sb, PatchVersion(7400), false)};
        args.insert(args.end(), mode.begin(), mode.end());
        RunResult r = sb.Run(args);
        // The patch has no "grub_cksum.vexa": the flash phase stops before the partition changes.
        EXPECT_EQ(19, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ(Record('P', -19), sb.ReadFile(kProgress));
        EXPECT_TRUE(Logged(sb, LOG_ERR, "Lake of grub_cksum.vexa for upgrade"));
        EXPECT_EQ("old kernel", sb.BootFiles(2)["zImage"]);
        // One or more "1" then "0" pairs: each time the flag is set it is cleared again, ending at
        // 0.
        EXPECT_TRUE(std::regex_match(sb.InstallFlagWrites(), std::regex("(10)+")));
        // The boot semaphore is back at 1 after the failed run.
        EXPECT_EQ(1, sb.SemaphoreValue());
    }
}

TEST_F(UpdaterModesTest, StagingFailureWithoutFlashRemovesTheStagedItemsOnly)
{
    Sandbox sb(Appliance());
    const std::string updater = Patch(sb, PatchVersion(7400), true);
    // Not an xz stream, so the staging of the root archive fails. Since the flash phase was
    // skipped, no boot files are restored.
    sb.WriteFile(std::string(kPatchDir) + "/hda1.tgz", File("no xz stream"));
    RunResult r = sb.Run({updater});
    ExpectFailure(sb, r, 'C', 26);
    EXPECT_TRUE(Logged(sb, LOG_ERR, "==== Skip flash update ===="));
    EXPECT_TRUE(Logged(sb, LOG_ERR, "Fail to move/extract hda1 and packages!!"));
    EXPECT_FALSE(LoggedContaining(sb, "Restoring ["));
}

TEST_F(UpdaterModesTest, SmallUpdateForAnotherModel)
{
    // A model name that differs only in letter case is also refused, with status 12 and letter A.
    for (const std::string unique : {"vexa_x86_64_other", "VEXA_X86_64_QA310P"}) {
        Sandbox sb(Appliance());
        RunResult r = sb.Run({Patch(sb, PatchVersion(7400, unique), true), "-r", "/volume1"});
        ExpectFailure(sb, r, 'A', 12);
        EXPECT_TRUE(Logged(sb, LOG_ERR, std::string("Org Unique = [") + kUnique +
                                            "], New Unique=[" + unique + "]"));
        EXPECT_TRUE(Logged(sb, LOG_ERR, "fail to analyze smallupdate Unique"));
        EXPECT_EQ(Record('A', -12), sb.ReadFile(kProgress));
    }
}

TEST_F(UpdaterModesTest, SmallUpdateNeedsAVersionFileTheOwnerReads)
{
    // Mode 0044 denies the owner read access while group and others may read. Both the unreadable
    // and the empty VERSION are reported as missing.
    for (const File &version : {File(PatchVersion(7400), 0044), File("")}) {
        Sandbox sb(Appliance());
        PatchFolder p;
        p.files = {{"VERSION", version}, {"noflashupdate", ""}};
        RunResult r = sb.Run({sb.WritePatch(kPatchDir, p), "-r", "/volume1"});
        ExpectFailure(sb, r, 'A', 12);
        EXPECT_TRUE(Logged(sb, LOG_ERR, "the file [/volume1/upd@te/VERSION] is not exist"));
        EXPECT_TRUE(Logged(sb, LOG_ERR, "fail to analyze smallupdate Unique"));
    }
}

TEST_F(UpdaterModesTest, FailingChildFailsAlsoWhenTheCallerIgnoresSigchld)
{
    Scenario s = Appliance();
    s.files["/usr/vexa/etc/ccc/cccinfo.conf"] = File("runccc=\"yes\"\n");
    s.standins = {"/var/packages/Virtualization/target/bin/vexacccupgradeprepare"};
    s.exit_codes["vexacccupgradeprepare"] = 2;  // build 7321 is below the compatible 7333
    Sandbox sb(s);
    const std::string updater = Patch(sb, PatchVersion(7400), true);
    // A signal the caller ignores stays ignored across exec (bash passes it on, dash does not).
    RunResult r = sb.Run({"/bin/bash", "-c", "trap '' CHLD; exec " + updater + " -g"});
    ExpectFailure(sb, r, 'A', 56);
    EXPECT_EQ(1u, sb.Calls("vexacccupgradeprepare").size());
}

TEST_F(UpdaterModesTest, PatchFolderTooLongForItsPathsIsRefused)
{
    // 250 characters: the folder fits its 255, its "noflashupdate" does not; 300: the folder
    // itself does not fit. Neither may be taken for a shorter folder or a patch without marker.
    for (size_t length : {250u, 300u}) {
        Sandbox sb(Appliance());
        const std::string dir =
            "/volume1/" + std::string(200, 'p') + "/" + std::string(length - 210, 'q');
        ASSERT_EQ(length, dir.size());
        PatchFolder p;
        p.files = {{"VERSION", PatchVersion(7400)}, {"noflashupdate", ""}};
        RunResult r = sb.Run({sb.WritePatch(dir, p), "-g"});
        ExpectFailure(sb, r, 'A', 3);
        // The refusal is status 3 and letter A, and the error output must not claim a missing
        // feature.
        EXPECT_EQ(std::string::npos, r.err.find(kNotAvailable)) << length << ": " << r.err;
    }
}

TEST_F(UpdaterModesTest, RootFolderThatCannotBeMadeFailsWhateverErrnoSays)
{
    Scenario s = Appliance();
    // A regular file at /tmpRoot makes "mkdir -p" fail.
    s.files["/tmpRoot"] = File("not a folder");
    Sandbox sb(s);
    const int rc = sb.RunFunction([] {
        // A stale EEXIST must not be taken as "the folder already exists".
        errno = EEXIST;  // as an earlier call may have left it
        return UPDTMountRoot("/dev/sda1");
    });
    EXPECT_EQ(1, rc);  // the status of "mkdir -p"; no mount was tried
    EXPECT_TRUE(Logged(sb, LOG_ERR, "fail to make directory :/tmpRoot"));
    EXPECT_FALSE(LoggedContaining(sb, "mount root partition failed"));
}

TEST_F(UpdaterModesTest, PatchDirectoryThatCannotBeEntered)
{
    Sandbox sb(Appliance());
    Patch(sb, PatchVersion(7400), true);
    // Started by a bare name, the updater looks for its patch in the volume's "upd@te".
    RunResult r = sb.Run({"/bin/bash", "-c", "exec -a upd@te /volume1/upd@te/upd@te -g -v /volume2"});
    ExpectFailure(sb, r, 'A', 3);
    EXPECT_TRUE(Logged(sb, LOG_ERR, "fail to chdir, errno = 2, No such file or directory"));
}

/* Counts the writes of the progress record in a system call trace: each writes the file's
 * whole new content, which begins with the record up to its second colon. */
int CountRecordWrites(const std::string &trace, const std::string &record)
{
    // The head runs up to and including the second colon, e.g. "R:0:" for Record('R', 0). The
    // trailing colon keeps "C:10:" from counting writes of "C:100:". A line counts when strace's
    // -y file name is the progress file and the written string starts with the head.
    const std::string head = record.substr(0, record.find(':', record.find(':') + 1) + 1);
    int n = 0;
    std::istringstream in(trace);
    for (std::string l; std::getline(in, l);)
        if (l.find("</tmp/update.progress") != std::string::npos && l.find(">, \"" + head) != std::string::npos) ++n;
    return n;
}

TEST_F(UpdaterModesTest, SmallUpdateWithoutFlashSucceeds)
{
    struct Case {
        std::vector<std::string> args;
        char letter;
    } cases[] = {
        {{"-r", "/volume1"}, 'R'},
        {{"-s", "-r", "/volume1"}, 'S'},
        {{"-g"}, 'R'},
    };
    // Decided once. Without strace the write counts are skipped and the other checks still run.
    const bool traced = vexa::test::Traced();
    for (auto &c : cases) {
        Sandbox sb(Appliance());
        const std::string updater = Patch(sb, PatchVersion(7400), true);
        sb.MakeDir("/volume1/vexab@ckup");
        sb.WriteFile("/volume1/vexab@ckup/zImage", File("backup"));
        std::vector<std::string> args = {updater};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (traced) {
            const std::vector<std::string> tracer = vexa::test::TracerArgs();
            args.insert(args.begin(), tracer.begin(), tracer.end());
        }
        RunOptions in_volume;
        in_volume.cwd = "/volume1";
        // A sanitized build's leak checker cannot run under a tracer.
        if (traced) in_volume.env = {"ASAN_OPTIONS=detect_leaks=0"};
        RunResult r = sb.Run(args, in_volume);
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        // C:100 then the shorter success record over its start.
        EXPECT_EQ(std::string(1, c.letter) + ":0:        ", sb.ReadFile(kProgress));
        if (traced) {
            const std::string trace = vexa::test::TraceText(sb);
            // In a traced run, the success record is written twice and each of C:0 and C:100 once.
            EXPECT_EQ(2, CountRecordWrites(trace, Record(c.letter, 0))) << trace;
            EXPECT_EQ(1, CountRecordWrites(trace, Record('C', 0))) << trace;
            EXPECT_EQ(1, CountRecordWrites(trace, Record('C', 100))) << trace;
        }
        EXPECT_TRUE(Logged(sb, LOG_ERR, "==== Skip flash update ===="));
        EXPECT_TRUE(Logged(sb, LOG_ERR, "==== Finish updater post-action ===="));
        EXPECT_TRUE(Logged(sb, LOG_ERR, "Congratulations!! The update has been completed!!"));
        EXPECT_EQ((std::vector<std::string>{"Start of the update...",
                                            "Congratulations!! The update has been completed!!"}),
                  UpdateLog(sb));
        // A run that skips the flash phase verifies nothing: a backup an earlier run left stays.
        EXPECT_EQ("backup", sb.ReadFile("/volume1/vexab@ckup/zImage").value_or("(absent)"));
        EXPECT_EQ("old kernel", sb.BootFiles(2)["zImage"]);
        EXPECT_EQ("", sb.InstallFlagWrites());
        EXPECT_FALSE(sb.Exists("/volume1/VexaUpgrade.tar.gz"));
    }
}

TEST_F(UpdaterModesTest, SmallUpdateStartedByABareName)
{
    Sandbox sb(Appliance());
    Patch(sb, PatchVersion(7400), true);
    // With -r /volume1, the bare name finds /volume1/upd@te and the run succeeds with R:0.
    RunResult r = sb.Run({"/bin/bash", "-c", "exec -a upd@te /volume1/upd@te/upd@te -r /volume1"});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("R:0:        ", sb.ReadFile(kProgress));
}

/* Started by a relative path through a folder, the update finds its patch folder once, as an
 * absolute path, and the flash phase enters that one (from inside the patch folder the relative
 * path names nothing). */
TEST_F(UpdaterModesTest, StartedByARelativePathThroughAFolderFlashes)
{
    struct Case {
        const char *cwd;
        const char *program;
    } cases[] = {
        {"/volume1", "upd@te/upd@te"},
        {"/", "volume1/upd@te/upd@te"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        Sandbox sb(Appliance());
        vexa::test::WriteFlashPatch(sb, kPatchDir,
                                    {{"VERSION", PatchVersion(7400)}, {"zImage", "new kernel"},
                                     {"rd.gz", "new ramdisk"}, {"grub_cksum.vexa", "new grub sums"}});
        RunOptions from;
        from.cwd = c.cwd;
        // A small update flashes without the pause before a verification.
        RunResult r = sb.Run({"/bin/sh", "-c", std::string("exec ") + c.program + " -r /volume1"}, from);
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ("R:0:        ", sb.ReadFile(kProgress));
        EXPECT_FALSE(LoggedContaining(sb, "fail to chdir"));
        EXPECT_EQ("new kernel", sb.BootFiles(2)["zImage"]);
        const std::vector<Call> script = sb.Calls("uboot_do_upd.sh");
        EXPECT_EQ(1u, script.size());
        if (!script.empty()) {
            // The boot-loader script runs in the absolute patch folder, not in the relative one
            // the updater was started by.
            EXPECT_EQ(kPatchDir, script[0].cwd);
        }
    }
}

TEST_F(UpdaterModesTest, HeldProgressLockDropsRecordsAndTheRunGoesOn)
{
    Sandbox sb(Appliance());
    Patch(sb, PatchVersion(7400), true);
    // A record that differs from anything the run writes, so an unchanged file shows that every
    // record was dropped.
    sb.WriteFile(kProgress, File("X:1:      "));
    // The shell holds the lock on its own open file for the whole run.
    RunResult r = sb.Run({"/bin/sh", "-c",
                          "exec 9<>/tmp/update.progress && /usr/bin/flock -n 9 && "
                          "/volume1/upd@te/upd@te -r /volume1"});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("X:1:      ", sb.ReadFile(kProgress));
    EXPECT_TRUE(Logged(sb, LOG_ERR, "Congratulations!! The update has been completed!!"));
}

TEST_F(UpdaterModesTest, InstallerRunsTheUpdateForReportAndHookOptions)
{
    for (const char *option : {"-p", "-k"}) {
        Scenario s = Appliance();
        s.installer = true;
        Sandbox sb(s);
        std::vector<std::string> args = {Patch(sb, PatchVersion(7400), true), option};
        // -k needs its argument; "pre" is one of the two that option accepts.
        if (std::string(option) == "-k") args.push_back("pre");
        args.push_back("-g");
        RunResult r = sb.Run(args);
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        EXPECT_TRUE(Logged(sb, LOG_ERR, "Congratulations!! The update has been completed!!"));
        // Neither option leaves a customized reason file.
        EXPECT_FALSE(sb.Exists("/tmp/customized_reason"));
    }
}

TEST_F(UpdaterModesTest, SuccessOnAnOldSystemRunsTheDatabaseDump)
{
    Scenario s = Appliance();
    // Build 5873 is old enough that the run calls pg_dumpall once.
    s.version = SystemVersion(5873);
    Sandbox sb(s);
    RunResult r = sb.Run({Patch(sb, PatchVersion(7400), true), "-r", "/volume1"});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("R:0:        ", sb.ReadFile(kProgress));
    EXPECT_EQ(1u, sb.Calls("pg_dumpall").size());
    EXPECT_FALSE(LoggedContaining(sb, kNotAvailable));
    EXPECT_TRUE(Logged(sb, LOG_ERR, "Congratulations!! The update has been completed!!"));
}

TEST_F(UpdaterModesTest, SuccessLeavesNoDatabaseDumpScript)
{
    const char kScript[] = "/tmp/.@DDPGDUMP.sh";
    for (bool with_build : {true, false}) {
        Scenario s = Appliance();
        // A VERSION without buildnumber. The dump then fails and is logged, yet the run still ends
        // with status 0.
        if (!with_build) s.version = "majorversion=\"6\"\nminorversion=\"2\"\n";
        Sandbox sb(s);
        const std::string updater = Patch(sb, PatchVersion(7400), true);
        // Executable and left in place before the run, so its absence afterwards shows the run
        // removed it.
        sb.WriteFile(kScript, File("exit 0\n", 0755));  // left by an earlier run
        RunResult r = sb.Run({updater, "-g"});
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        EXPECT_FALSE(sb.Exists(kScript)) << with_build;
        EXPECT_EQ(!with_build, Logged(sb, LOG_ERR, "Failed to get build number"));
        EXPECT_EQ(!with_build, Logged(sb, LOG_ERR, "Failed to dump pgsql database."));
        EXPECT_TRUE(Logged(sb, LOG_ERR, "Congratulations!! The update has been completed!!"));
    }
}

TEST_F(UpdaterModesTest, FailureOnBuild7135ResetsTheServiceReason)
{
    Scenario s = Appliance();
    s.version = SystemVersion(7135);
    Sandbox sb(s);
    const std::string updater = Patch(sb, PatchVersion(7400), true);
    // The staging fails with 26. On build 7135 that failure starts a reset of the reason instead
    // of skipping it.
    sb.WriteFile(std::string(kPatchDir) + "/hda1.tgz", File("no xz stream"));  // the staging fails
    RunResult r = sb.Run({updater});
    EXPECT_EQ(26, r.exit_status) << DescribeRun(sb, r);
    EXPECT_FALSE(LoggedContaining(sb, "No need to reset reason"));
    EXPECT_TRUE(Logged(sb, LOG_ERR, "Start reset reason for v.7135 "));
    EXPECT_FALSE(LoggedContaining(sb, "reset of the package services' update reason"));
}

}  // namespace
