/* The factory partition update (-f) and the BIOS upgrade (-b), as the appliance runs them; the
 * special copy onto the factory partition and its verification, called inside the appliance. */
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "boot_hold.h"
#include "factory.h"
#include "system_test.h"

using namespace vexa::sandbox;

namespace {

class FactoryFirmwareTest : public vexa::test::SystemTest {};

// Folder where each test writes its patch; the same path is passed after -f or -b, SpecialUpdate
// changes into it, and the BIOS tool's working directory is compared against it.
constexpr char kPatchDir[] = "/volume1/patch";
constexpr char kLoaderConf[] = "VexaBootLoader.conf";
// Where the patch's VexaBootLoader.conf is expected on the factory partition, as a key of
// BootFiles(1).
constexpr char kInstalledConf[] = "EFI/boot/VexaBootLoader.conf";
// Tests place a file here to make the module present; insmod must be called with exactly this
// path.
constexpr char kModule[] = "/lib/modules/phy_alloc_0803_x64.ko";
// Name of the module file a patch may bring; the QA810 test expects it at kModule only when the
// kernel release names 3.10.35.
constexpr char kPrebuilt[] = "phy_alloc_0803_x64_3_10_35.ko";
// The BIOS tool is both a recording standin in BiosPatch and a key of Scenario::exit_codes, so one
// name sets its exit and reads its calls.
constexpr char kTool[] = "H2OFFT-Lx64";

// Version file text for a build: SystemVersion(7313) gives majorversion="6", minorversion="2" and
// buildnumber="7313", each on its own line; tests use 7313 as the older system, 7314 and 7321 as
// newer ones.
std::string SystemVersion(int build)
{
    return "majorversion=\"6\"\nminorversion=\"2\"\nbuildnumber=\"" + std::to_string(build) + "\"\n";
}

// GrubVer("4") yields GRUB_VERSION="4" and a line end; the partition and the patch both use it, so
// expected file contents compare as equal strings.
std::string GrubVer(const std::string &version)
{
    return "GRUB_VERSION=\"" + version + "\"\n";
}

/* Messages at priority that read text after their logging site "updater/...cpp:LINE ". */
int CountLogged(Sandbox &sb, int priority, const std::string &text)
{
    // The prefix is an "updater/" or "lib/" path of lowercase letters, underscores and slashes,
    // then ".cpp:", a line number and a space; a message without it is never counted.
    static const std::regex site(R"(^(updater|lib)/[a-z_/]+\.cpp:[0-9]+ )");
    int n = 0;
    for (const LogLine &l : sb.LogLines()) {
        std::smatch m;
        // The whole rest after the prefix must equal text, so a message that only contains text,
        // or adds words to it, is not counted.
        if (l.priority == priority && std::regex_search(l.message, m, site) &&
            l.message.substr(m.length()) == text)
            ++n;
    }
    return n;
}

/* The texts of the messages at priority that begin with prefix, in order. */
std::vector<std::string> LoggedStartingWith(Sandbox &sb, int priority, const std::string &prefix)
{
    // Must match the same prefix as CountLogged, or the two helpers would disagree on which
    // messages come from the updater.
    static const std::regex site(R"(^(updater|lib)/[a-z_/]+\.cpp:[0-9]+ )");
    std::vector<std::string> texts;
    for (const LogLine &l : sb.LogLines()) {
        std::smatch m;
        if (l.priority != priority || !std::regex_search(l.message, m, site)) continue;
        std::string text = l.message.substr(m.length());
        // A prefix test, not an equality test, so retry messages that end with their attempt
        // number are all collected, in log order.
        if (text.compare(0, prefix.size(), prefix) == 0) texts.push_back(text);
    }
    return texts;
}

// Retries("x, retry ") gives "x, retry 0" through "x, retry 4"; compared for equality, so a sixth
// retry or a missing one fails the test.
std::vector<std::string> Retries(const std::string &text)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i) lines.push_back(text + std::to_string(i));
    return lines;
}

// Repeat("10", 3) gives "101010"; zero or fewer times gives an empty string.
std::string Repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

/* Every hold of the factory partition given back: each unlock paired with one lock, the
 * semaphore free and nothing left mounted. */
void ExpectReleased(Sandbox &sb, int holds)
{
    // Each hold writes "1" then "0" to the install flag, so holds of 2 expect "1010" and nothing
    // else.
    EXPECT_EQ(Repeat("10", holds), sb.InstallFlagWrites());
    EXPECT_EQ(1, sb.SemaphoreValue());
    // The spaces around the mount point match only a whole mount point field; an unreadable
    // /proc/mounts reads as empty and passes.
    EXPECT_EQ(std::string::npos, sb.ReadFile("/proc/mounts").value_or("").find(" /tmp/bootmnt "));
}

/* ---- Factory partition ---- */

Scenario FactoryAppliance(int build)
{
    // The factory partition starts with only EFI/boot/grub.cfg, whose "menuentry" text the tests
    // check stays unchanged.
    Scenario s;
    s.version = SystemVersion(build);
    s.hw_version = "QA310+-j\n";
    s.boot1 = {{"EFI/boot/grub.cfg", "menuentry"}};
    return s;
}

TEST_F(FactoryFirmwareTest, GrubConfigurationFollowsTheBuildAndTheVersions)
{
    struct Case {
        int build;
        const char *factory_ver;  // "GRUB_VERSION" on the partition; null: no "GRUB_VER" there
        const char *patch_ver;    // in the patch; null: no "GRUB_VER"
        bool written;
        const char *logged = nullptr;
    } cases[] = {
        {7314, "3", "3", false},
        {7314, "3", "4", true},
        {7314, "4", "3", false},
        {7313, "4", "3", true},  // an older system takes it whatever the versions say
        {7314, "0", "4", false},  // out of range on the partition: counts as 9999
        {7314, "100", "4", false},
        // The partition gets the patch's version file first and then holds the same version.
        {7314, nullptr, "4", false, "GRUB version file /tmp/bootmnt/GRUB_VER does not exist"},
        {7314, "3", nullptr, false, "GRUB version file does not exist"},
        {7314, nullptr, nullptr, false, "new GRUB version file does not exist"},
        {7313, nullptr, nullptr, true},
    };
    // Each case gets a new sandbox, so no file written by one case is seen by the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.build) + " factory " + (c.factory_ver ? c.factory_ver : "none") +
                     " patch " + (c.patch_ver ? c.patch_ver : "none"));
        Scenario s = FactoryAppliance(c.build);
        // A null factory_ver leaves the partition without GRUB_VER at all.
        if (c.factory_ver) s.boot1["GRUB_VER"] = GrubVer(c.factory_ver);
        Sandbox sb(s);
        PatchFolder p;
        p.files = {{kLoaderConf, "new loader"}};
        if (c.patch_ver) p.files["GRUB_VER"] = GrubVer(c.patch_ver);
        p.checksum = true;
        // The updater is run with -f and the patch folder; every case expects exit 0, even those
        // that log an error.
        RunResult r = sb.Run({sb.WritePatch(kPatchDir, p), "-f", kPatchDir});
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);

        std::map<std::string, std::string> boot1 = sb.BootFiles(1);
        EXPECT_EQ(c.written ? "new loader" : "(none)",
                  boot1.count(kInstalledConf) ? boot1[kInstalledConf] : "(none)");
        // The expected version after the run is the partition's own if it had one, else the
        // patch's: with factory null and patch "4" the partition ends with GrubVer("4"); with both
        // null it has none.
        const char *now = c.factory_ver ? c.factory_ver : c.patch_ver;
        EXPECT_EQ(now ? GrubVer(now) : "(none)", boot1.count("GRUB_VER") ? boot1["GRUB_VER"] : "(none)");
        EXPECT_EQ("menuentry", boot1["EFI/boot/grub.cfg"]);
        if (c.logged) {
            EXPECT_EQ(1, CountLogged(sb, LOG_ERR, c.logged)) << DescribeRun(sb, r);
        }
        // Every case in this table takes and gives back exactly two holds.
        ExpectReleased(sb, 2);
    }
}

TEST_F(FactoryFirmwareTest, PatchWithoutConfigurationTouchesNothingOnANewerSystem)
{
    Sandbox sb(FactoryAppliance(7314));
    PatchFolder p;
    p.files = {{"GRUB_VER", GrubVer("4")}};
    p.checksum = true;
    RunResult r = sb.Run({sb.WritePatch(kPatchDir, p), "-f", kPatchDir});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ(1, CountLogged(sb, LOG_ERR, "GRUB upgrade needed file VexaBootLoader.conf does not exist"));
    // Directories appear in BootFiles with empty contents; the patch's GRUB_VER is absent here, so
    // it was not copied onto the partition.
    EXPECT_EQ((std::map<std::string, std::string>{{"EFI/", ""}, {"EFI/boot/", ""}, {"EFI/boot/grub.cfg", "menuentry"}}),
              sb.BootFiles(1));
    // The old version is not read: the partition is opened once, for the write that is not needed.
    ExpectReleased(sb, 1);
}

// The error count and the holds differ by case: with the configuration in the patch, two holds are
// taken per attempt (10 over five attempts); without it, one (5).
TEST_F(FactoryFirmwareTest, FiveFailedAttemptsEndTheFactoryMode)
{
    struct Case {
        const char *name;
        bool conf;         // the patch brings the configuration
        bool listed;       // the patch's checksum list names it
        bool mountable;    // the factory partition can be mounted
        const char *error;
        int errors;
        int holds;         // unlocks tried, each given back
    } cases[] = {
        {"configuration not in the checksum list", true, false, true,
         "Failed to get checksum of VexaBootLoader.conf, Error[1]", 5, 10},
        {"no configuration on an older system", false, false, true,
         "Failed to get checksum of VexaBootLoader.conf, Error[1]", 5, 5},
        {"factory partition not mountable", true, true, false, "Failed to mount factory partition", 10, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s = FactoryAppliance(7313);
        s.boot1["GRUB_VER"] = GrubVer("3");
        Sandbox sb(s);
        if (!c.mountable) {
            // Zeroing the first 1 MiB (64 KiB times 16) of the factory device is what makes it
            // fail to mount in that case.
            ASSERT_EQ(0, sb.Run({"/bin/dd", "if=/dev/zero", "of=/dev/vexaboot1", "bs=64k", "count=16"}).exit_status);
        }
        PatchFolder p;
        p.files = {{"GRUB_VER", GrubVer("4")}, {"zImage", "kernel"}};
        if (c.conf) p.files[kLoaderConf] = "new loader";
        p.checksum = true;
        const std::string updater = sb.WritePatch(kPatchDir, p);
        // Overwrites the list after WritePatch so that only zImage is named and the configuration
        // has no checksum line.
        if (!c.listed) sb.WriteFile(std::string(kPatchDir) + "/checksum.vexa", "zImage 1 2 3\n");
        // Clears what the sandbox's setup logged, so the counts below hold only this run's
        // messages.
        sb.ClearLog();
        RunResult r = sb.Run({updater, "-f", kPatchDir});
        EXPECT_EQ(255, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ(Retries("failed to update factory partition, retry "),
                  LoggedStartingWith(sb, LOG_INFO, "failed to update factory partition, retry "));
        EXPECT_EQ(c.errors, CountLogged(sb, LOG_ERR, c.error)) << DescribeRun(sb, r);
        // The installed configuration is only looked for when the partition was left readable.
        if (c.mountable) {
            EXPECT_EQ(0u, sb.BootFiles(1).count(kInstalledConf));
        }
        ExpectReleased(sb, c.holds);
    }
}

TEST_F(FactoryFirmwareTest, ChecksumScratchFileIsMadeAfresh)
{
    Scenario s = FactoryAppliance(7313);
    // The scratch path starts as a link to /etc/victim; the run must replace it, not write through
    // it.
    s.files = {{"/etc/victim", "keep me"}};
    s.links = {{"/tmp/checksum.vexa.boot1", "/etc/victim"}};
    Sandbox sb(s);
    PatchFolder p;
    p.files = {{kLoaderConf, "new loader"}, {"GRUB_VER", GrubVer("4")}};
    p.checksum = true;
    RunResult r = sb.Run({sb.WritePatch(kPatchDir, p), "-f", kPatchDir});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("keep me", sb.ReadFile("/etc/victim"));
    // lstat does not follow links, so a regular file here shows the link itself was replaced.
    EXPECT_EQ(0, sb.RunFunction([] {
        struct stat st;
        return lstat("/tmp/checksum.vexa.boot1", &st) == 0 && S_ISREG(st.st_mode) ? 0 : 1;
    }));
    const std::string scratch = sb.ReadFile("/tmp/checksum.vexa.boot1").value_or("");
    EXPECT_NE(std::string::npos, scratch.find(kLoaderConf)) << scratch;
    EXPECT_EQ("new loader", sb.BootFiles(1)[kInstalledConf]);
}

/* FactorySpecialUpdate from the patch folder, inside the appliance; its result as 0..255. */
int SpecialUpdate(Sandbox &sb)
{
    // The & 0xff maps a negative result into 0..255 (-1 reads as 255); 100 marks a failed chdir
    // and differs from the 0 and 255 the tests expect.
    return sb.RunFunction([] { return chdir(kPatchDir) == 0 ? FactorySpecialUpdate() & 0xff : 100; });
}

TEST_F(FactoryFirmwareTest, SpecialUpdateCopiesKernelRamdiskAndGrubConfiguration)
{
    Sandbox sb(FactoryAppliance(7321));
    PatchFolder p;
    // No updater is written; FactorySpecialUpdate is called directly through SpecialUpdate.
    p.updater = false;
    p.files = {{"rd.gz", "new ramdisk"}, {"zImage", "new kernel"}, {"grub.conf", "new grub"}};
    sb.WritePatch(kPatchDir, p);
    EXPECT_EQ(0, SpecialUpdate(sb));
    // grub.conf lands under EFI/boot/ while rd.gz and zImage land at the partition root; grub.cfg
    // stays as it was.
    EXPECT_EQ((std::map<std::string, std::string>{{"EFI/", ""},
                                                   {"EFI/boot/", ""},
                                                   {"EFI/boot/grub.cfg", "menuentry"},
                                                   {"EFI/boot/grub.conf", "new grub"},
                                                   {"rd.gz", "new ramdisk"},
                                                   {"zImage", "new kernel"}}),
              sb.BootFiles(1));
    ExpectReleased(sb, 1);
}

TEST_F(FactoryFirmwareTest, SpecialUpdateWithoutGrubConfigurationFailsEveryAttempt)
{
    Sandbox sb(FactoryAppliance(7321));
    PatchFolder p;
    p.updater = false;
    p.files = {{"rd.gz", "new ramdisk"}, {"zImage", "new kernel"}};
    sb.WritePatch(kPatchDir, p);
    // Each of the five attempts takes its own hold; kernel and ramdisk are still copied, only
    // grub.conf is missing.
    EXPECT_EQ(255, SpecialUpdate(sb));
    EXPECT_EQ(5, CountLogged(sb, LOG_ERR, "Failed to update grub.conf on vexaboot1"));
    EXPECT_EQ(Retries("failed to specially update factory partition, retry "),
              LoggedStartingWith(sb, LOG_INFO, "failed to specially update factory partition, retry "));
    std::map<std::string, std::string> boot1 = sb.BootFiles(1);
    EXPECT_EQ("new ramdisk", boot1["rd.gz"]);
    EXPECT_EQ("new kernel", boot1["zImage"]);
    EXPECT_EQ(0u, boot1.count("EFI/boot/grub.conf"));
    ExpectReleased(sb, 5);
}

TEST_F(FactoryFirmwareTest, VerifyChecksTheFoldersTheFlagsName)
{
    // From the cases, flag bit 1 asks for EFI/boot/ and bit 2 for the root: flags 2 fail without a
    // root list, 3 pass with one, 0 is refused.
    struct Case {
        int flags;
        bool root_list;   // the partition's root has a checksum list
        bool tampered;    // a file of "EFI/boot/" changed after its list was written
        int result;
        const char *logged;
    } cases[] = {
        {0, true, false, 255, "invalid parameters."},
        {1, false, false, 0, nullptr},
        {2, false, false, 255, "fail to verify checksum."},
        {3, true, false, 0, nullptr},
        {1, true, true, 255, "fail to verify checksum."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        Scenario s = FactoryAppliance(7321);
        s.boot1["zImage"] = "kernel";
        Sandbox sb(s);
        const bool root_list = c.root_list, tampered = c.tampered;
        // Setup under its own factory hold: lists for EFI/boot and, when asked, the root, then an
        // optional change made after the list; codes 1 to 4 name the step that failed.
        ASSERT_EQ(0, sb.RunFunction([root_list, tampered] {
            BootHold factory(BootHold::Partition::kFactory);
            if (!factory.Acquire()) return 1;
            if (system("/.sandbox/bin/patchtool checksum /tmp/bootmnt/EFI/boot >/dev/null") != 0) return 2;
            if (root_list && system("/.sandbox/bin/patchtool checksum /tmp/bootmnt >/dev/null") != 0) return 3;
            if (tampered && system("echo changed > /tmp/bootmnt/EFI/boot/grub.cfg") != 0) return 4;
            return 0;
        }));
        sb.ClearLog();
        const int flags = c.flags;
        EXPECT_EQ(c.result, sb.RunFunction([flags] {
            BootHold factory(BootHold::Partition::kFactory);
            // 100 marks a hold that could not be taken, apart from the 0 and 255 results the cases
            // expect.
            return factory.Acquire() ? VEXAFactoryVerifyPatch(flags) & 0xff : 100;
        }));
        // The operation's name and line stand in place of the file and line, not behind them.
        std::vector<std::string> messages;
        for (const LogLine &l : sb.LogLines()) {
            if (l.priority == LOG_ERR && l.message.find("VEXAFactoryVerifyPatch(") != std::string::npos)
                messages.push_back(l.message);
        }
        if (c.logged) {
            ASSERT_EQ(1u, messages.size());
            // The message must begin with the operation's name and a number in parentheses, then
            // the exact text; regex_match checks the whole line.
            EXPECT_TRUE(std::regex_match(messages[0], std::regex(R"(VEXAFactoryVerifyPatch\([0-9]+\): )" +
                                                                 std::string(c.logged))))
                << messages[0];
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

/* ---- BIOS upgrade ---- */

/* The messages' line ends are not part of what the appliance's log keeps. */
constexpr char kNoImage[] = "No image provided, skip BIOS updating. System updating sequence continue...";
constexpr char kNeededFileMissing[] = "Bios upgrade needed file not exist, skip BIOS updating";

// Image and settings file plus the tool as a recording standin; tests remove or add files before
// writing it.
PatchFolder BiosPatch()
{
    PatchFolder p;
    p.files = {{"bios.ROM", "image"}, {"platform.ini", "[settings]\n"}};
    p.standins = {kTool};
    return p;
}

/* 0 when path is a character device major:minor with mode 0640. */
int NodeMismatch(Sandbox &sb, const char *path, unsigned int major_no, unsigned int minor_no)
{
    // Codes 1 to 4 tell which check failed: missing, not a character device, wrong numbers, or
    // wrong mode; the 07777 mask keeps setuid, setgid and sticky bits, so those also count as a
    // mismatch.
    return sb.RunFunction([=] {
        struct stat st;
        if (lstat(path, &st) != 0) return 1;
        if (!S_ISCHR(st.st_mode)) return 2;
        if (major(st.st_rdev) != major_no || minor(st.st_rdev) != minor_no) return 3;
        return (st.st_mode & 07777) == 0640 ? 0 : 4;
    });
}

/* The module goes out once, last, whatever happened. */
void ExpectModuleUnloaded(Sandbox &sb)
{
    // Exactly one rmmod, with the module name rather than its path.
    const std::vector<Call> calls = sb.Calls("rmmod");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::vector<std::string>{"phy_alloc"}, calls[0].args);
}

TEST_F(FactoryFirmwareTest, BiosUpgradeWithoutImageOnlyUnloadsTheModule)
{
    // A QA310+-j with BIOS 12, which would run the tool, so only the missing image stops it.
    Scenario s;
    s.hw_version = "QA310+-j\n";
    s.bios_version = "V1.12\n";
    Sandbox sb(s);
    PatchFolder p = BiosPatch();
    p.files.erase("bios.ROM");
    RunResult r = sb.Run({sb.WritePatch(kPatchDir, p), "-b", kPatchDir});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ(1, CountLogged(sb, LOG_ERR, kNoImage)) << DescribeRun(sb, r);
    ExpectModuleUnloaded(sb);
    EXPECT_TRUE(sb.Calls("insmod").empty());
    EXPECT_TRUE(sb.Calls(kTool).empty());
    // No device node is made when nothing is loaded.
    EXPECT_FALSE(sb.Exists("/dev/phy_alloc"));
}

TEST_F(FactoryFirmwareTest, BiosUpgradeRunsTheToolWhereTheRulesSay)
{
    struct Case {
        const char *name;
        const char *model;
        const char *bios;          // version file; null: none
        int status;
        bool tool_runs;
        const char *logged = nullptr;
        // The defaults describe a run where the tool and insmod succeed, the module is present and
        // no device node exists beforehand.
        int tool_exit = 0;
        bool module_installed = true;
        bool nodes_exist = false;
        int insmod_exit = 0;
    } cases[] = {
        {"QA310+ with BIOS 12", "QA310+-j\n", "V1.12\n", 0, true},
        {"QA310+ with BIOS 13", "QA310+-j\n", "V1.13\n", 0, false,
         "Current BIOS version is 13, no need for bios upgrade"},
        {"QA310+ without version file", "QA310+-j\n", nullptr, 0, false, "no BIOS version file"},
        {"QA310+ with an empty version file", "QA310+-j\n", "", 0, false, "can't read BIOS version"},
        {"another model has no version rule", "QA410+-j\n", "V1.13\n", 0, true},
        {"a model text with its line end is another model", "QA310+\n", "V1.13\n", 0, true},
        {"tool exits with 4", "QA410+\n", nullptr, 0, true, nullptr, 4},
        {"tool exits with 1", "QA410+\n", nullptr, 21, true,
         "'./H2OFFT-Lx64' 'bios.ROM' -BIOS -ALL -N failed! 1", 1},
        {"device nodes exist", "QA410+\n", nullptr, 0, true, nullptr, 0, true, true},
        {"module missing on another model", "QA410+\n", nullptr, 21, false, kNeededFileMissing, 0, false},
        {"module does not load", "QA410+\n", nullptr, 21, false, "insert module failed!", 0, true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.hw_version = c.model;
        if (c.bios) s.bios_version = c.bios;
        if (c.module_installed) s.files[kModule] = "module";
        // Both exit codes are set for every case, so a default 0 is explicit rather than left to
        // the sandbox.
        s.exit_codes = {{kTool, c.tool_exit}, {"insmod", c.insmod_exit}};
        Sandbox sb(s);
        if (c.nodes_exist) {
            ASSERT_EQ(0, sb.RunFunction([] {
                // Nodes made in advance with the same numbers and mode the updater makes; the case
                // expects the run still to succeed.
                return mknod("/dev/mem", S_IFCHR | 0640, makedev(1, 1)) == 0 &&
                               mknod("/dev/phy_alloc", S_IFCHR | 0640, makedev(231, 0)) == 0
                           ? 0
                           : 1;
            }));
        }
        RunResult r = sb.Run({sb.WritePatch(kPatchDir, BiosPatch()), "-b", kPatchDir});
        EXPECT_EQ(c.status, r.exit_status) << DescribeRun(sb, r);
        if (c.logged) {
            EXPECT_EQ(1, CountLogged(sb, LOG_ERR, c.logged)) << DescribeRun(sb, r);
        }
        // The failure summary appears exactly once when the exit status is nonzero and never on
        // success.
        EXPECT_EQ(c.status != 0 ? 1 : 0, CountLogged(sb, LOG_ERR, "fail to upgrade BIOS"));
        const std::vector<Call> tool = sb.Calls(kTool);
        ASSERT_EQ(c.tool_runs ? 1u : 0u, tool.size()) << DescribeRun(sb, r);
        if (c.tool_runs) {
            // The tool runs inside the patch folder with the image as a relative name and the
            // three options in this order.
            EXPECT_EQ(kPatchDir, tool[0].cwd);
            EXPECT_EQ((std::vector<std::string>{"bios.ROM", "-BIOS", "-ALL", "-N"}), tool[0].args);
            const std::vector<Call> insmod = sb.Calls("insmod");
            ASSERT_EQ(1u, insmod.size());
            EXPECT_EQ(std::vector<std::string>{kModule}, insmod[0].args);
            // After any tool run both nodes must exist with these numbers and mode 0640.
            EXPECT_EQ(0, NodeMismatch(sb, "/dev/mem", 1, 1));
            EXPECT_EQ(0, NodeMismatch(sb, "/dev/phy_alloc", 231, 0));
        }
        ExpectModuleUnloaded(sb);
    }
}

TEST_F(FactoryFirmwareTest, BiosUpgradeOnQa810InstallsThePrebuiltModuleOnlyForItsKernel)
{
    struct utsname uts;
    ASSERT_EQ(0, uname(&uts));
    // Read in the test process, not in the sandbox, and decides which branch below is expected.
    const bool prebuilt_kernel = std::string(uts.release).find("3.10.35") != std::string::npos;
    Scenario s;
    s.hw_version = "QA810+-j\n";
    Sandbox sb(s);
    PatchFolder p = BiosPatch();
    p.files[kPrebuilt] = "prebuilt module";
    RunResult r = sb.Run({sb.WritePatch(kPatchDir, p), "-b", kPatchDir});
    if (prebuilt_kernel) {
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ("prebuilt module", sb.ReadFile(kModule).value_or("(none)"));
        ASSERT_EQ(1u, sb.Calls("insmod").size());
        EXPECT_EQ(1u, sb.Calls(kTool).size());
    } else {
        // This kernel is not the one the module was built for: nothing is copied.
        EXPECT_EQ(21, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ(1, CountLogged(sb, LOG_ERR, kNeededFileMissing)) << DescribeRun(sb, r);
        EXPECT_FALSE(sb.Exists(kModule));
        EXPECT_TRUE(sb.Calls("insmod").empty());
        EXPECT_TRUE(sb.Calls(kTool).empty());
    }
    // The prebuilt-driver message is logged once only when the kernel matched.
    EXPECT_EQ(prebuilt_kernel ? 1 : 0,
              CountLogged(sb, LOG_ERR, "Can't find correct driver, insert prebuilt phy_alloc"));
    ExpectModuleUnloaded(sb);
}

}  // namespace
