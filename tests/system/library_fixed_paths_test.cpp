/* The library's operations that work only at the appliance's fixed paths: capability checks on
 * "/etc.defaults/vexainfo.conf" with their markers in "/tmp", the hardware version, the partition
 * query through "/sbin/sfdisk", the layered service configuration store and the mount-table
 * queries on real mounts. Each case builds an appliance, runs libprobe inside it and checks what
 * it printed and the files it left. */
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "system_test.h"

using namespace vexa::sandbox;

namespace {

class LibraryFixedPathsTest : public vexa::test::SystemTest {};

// Where Probe copies the built probe inside the appliance on first use; it sits under "/.sandbox"
// beside the sandbox's own tools.
const char kProbe[] = "/.sandbox/bin/libprobe";
// The model defaults file read by the capability checks; cases also rewrite it and remove it with
// libprobe's "rm" to show what is cached for the process.
const char kVexaInfo[] = "/etc.defaults/vexainfo.conf";
// Marker that answers "dual head: yes" for later processes; the "no" marker below answers "no".
// Both are created empty.
const char kDualHead[] = "/tmp/.dualhead";
const char kNotDualHead[] = "/tmp/.not.dualhead";
// The three layers of the service store, in the order libprobe's "svc-layer" numbers them: 0
// default, 1 override, 2 runtime.
const char kDefaultDir[] = "/usr/vexa/etc/vexaservice.d";
const char kOverrideDir[] = "/usr/vexa/etc/vexaservice.override";
const char kRuntimeDir[] = "/run/vexaservice/service";

// Reads the probe built on the host from BinDir() as raw bytes; an empty string when the file is
// missing or unreadable, which Probe turns into an error that names the folder.
std::string ProbeBinary()
{
    std::ifstream in(BinDir() + "/libprobe", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/* Runs libprobe with ARGS inside the appliance; its standard output. */
std::string Probe(Sandbox &sb, std::vector<std::string> args)
{
    // The binary is copied only once per sandbox and reused by later calls. Mode 0755 lets the
    // appliance run it.
    if (!sb.Exists(kProbe)) {
        const std::string binary = ProbeBinary();
        if (binary.empty()) throw std::runtime_error("no " + BinDir() + "/libprobe (build it)");
        sb.WriteFile(kProbe, File(binary, 0755));
    }
    // The probe path becomes argv[0], so ARGS follow it exactly as libprobe's command line.
    args.insert(args.begin(), kProbe);
    RunResult r = sb.Run(args);
    // A non-zero exit is recorded as a failure, but the output is still returned, so the next
    // comparison shows what was printed. libprobe exits 2 on a malformed command line, and stderr
    // carries its reason.
    EXPECT_EQ(0, r.exit_status) << r.err;
    return r.out;
}

/* The item lines of a probe's output (after its head line), in order. */
std::vector<std::string> ItemsOf(const std::string &out)
{
    // Items are the lines that begin with two blanks. Head lines begin with the command name, so
    // they are never taken. For example, "svc-info-get 0 0x0000\n  photo\n" gives {"photo"}.
    std::vector<std::string> items;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("  ", 0) == 0) items.push_back(l.substr(2));
    return items;
}

// Takes its argument by value and returns it sorted, for comparing lists whose order is not part
// of the check.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

std::string Mode(Sandbox &sb, const std::string &path)
{
    // stat's "%a" prints the permission bits in octal without a leading zero, followed by a
    // newline, hence expectations such as "755\n".
    RunResult r = sb.Run({"/usr/bin/stat", "-c", "%a", path});
    return r.out;
}

/* The probe's output without the last-error codes: the capability checks never fail, so what
 * their inner reads left in the record is no part of their answer. */
std::string Answers(const std::string &out)
{
    std::string result;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        // Cuts at the last " 0x" on head lines only. Item lines are kept whole because an escaped
        // value may itself contain " 0x". For example, "raid 1 0x0000" becomes "raid 1", while a
        // line without " 0x" stays as it is.
        if (size_t code = l.rfind(" 0x"); code != std::string::npos && l.rfind("  ", 0) != 0) l.erase(code);
        result += l + "\n";
    }
    return result;
}

bool LoggedContaining(Sandbox &sb, const std::string &part)
{
    // Only LOG_ERR lines count, and PART may occur anywhere in the message.
    for (const LogLine &l : sb.LogLines())
        if (l.priority == LOG_ERR && l.message.find(part) != std::string::npos) return true;
    return false;
}

/* ---- capability checks ------------------------------------------------------------------ */

struct CapabilityCase {
    const char *name;
    // nullopt means the appliance has no defaults file at all, which is not the same as an empty
    // one.
    std::optional<std::string> vexainfo;
    // A whole libprobe command line, so several commands can run in one process and share its
    // caches.
    std::vector<std::string> args;
    std::string expected;
};

TEST_F(LibraryFixedPathsTest, CapabilityChecksReadTheModelDefaults)
{
    // "yes!!" answering 0 shows that a longer value is not cut down to a match. "any key" shows
    // that blanks around '=' and a trailing "\r" still read as yes, while the key itself is
    // matched with its case. In the cached case, raid and usbstation keep their first answer after
    // the file is gone, but info-yes reads the file again and answers 0.
    const CapabilityCase cases[] = {
        {"raid yes", "supportraid=\"yes\"\n", {"raid"}, "raid 1\n"},
        {"raid in capitals", "supportraid=\"YES\"\n", {"raid"}, "raid 1\n"},
        {"raid no", "supportraid=\"no\"\n", {"raid"}, "raid 0\n"},
        {"raid value too long for 5 bytes", "supportraid=\"yes!!\"\n", {"raid"}, "raid 0\n"},
        {"raid key missing", "usbstation=\"yes\"\n", {"raid"}, "raid 0\n"},
        {"no defaults file", std::nullopt, {"raid", "usbstation"}, "raid 0\nusbstation 0\n"},
        {"usb station", "supportraid=\"no\"\nusbstation=\"yes\"\n", {"usbstation", "raid"},
         "usbstation 1\nraid 0\n"},
        {"any key", "support_ssd_cache = \"Yes\" \r\n", {"info-yes", "support_ssd_cache", "info-yes", "Support_ssd_cache"},
         "info-yes 1\ninfo-yes 0\n"},
        /* Computed once per process: removing the file later does not change the answer,
         * while the uncached check reads the file afresh. */
        {"cached for the process", "supportraid=\"yes\"\nusbstation=\"yes\"\n",
         {"raid", "usbstation", "rm", kVexaInfo, "raid", "usbstation", "info-yes", "supportraid"},
         "raid 1\nusbstation 1\nrm 0\nraid 1\nusbstation 1\n"
         "info-yes 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Scenario and Sandbox for each case, so that files and markers from one case
        // never reach the next.
        Scenario s;
        s.vexainfo = c.vexainfo;
        Sandbox sb(s);
        EXPECT_EQ(c.expected, Answers(Probe(sb, c.args)));
    }
}

struct DualHeadCase {
    const char *name;
    std::optional<std::string> vexainfo;
    // Map of path to file, copied into the scenario's files before the appliance is built.
    Files tmp;                    /* markers present before the run */
    std::vector<std::string> args;
    std::string expected;
    // present: files that must exist and be empty afterwards; absent: files that must not exist.
    std::vector<std::string> present, absent;  /* in /tmp afterwards */
};

TEST_F(LibraryFixedPathsTest, DualHeadAnswerIsKeptInMarkerFiles)
{
    // The markers decide before the defaults file, and the yes marker is checked first. The last
    // case shows that removing the marker inside the same process neither creates it again nor
    // creates the no marker.
    const DualHeadCase cases[] = {
        {"yes creates the yes marker", "support_dual_head=\"YES\"\n", {}, {"dualhead"}, "dualhead 1\n",
         {kDualHead}, {kNotDualHead}},
        {"no creates the no marker", "support_dual_head=\"no\"\n", {}, {"dualhead"}, "dualhead 0\n",
         {kNotDualHead}, {kDualHead}},
        {"key missing counts as no", "supportraid=\"yes\"\n", {}, {"dualhead"}, "dualhead 0\n",
         {kNotDualHead}, {kDualHead}},
        {"no defaults file counts as no", std::nullopt, {}, {"dualhead"}, "dualhead 0\n",
         {kNotDualHead}, {kDualHead}},
        {"yes marker wins over the file", "support_dual_head=\"no\"\n", {{kDualHead, ""}},
         {"dualhead"}, "dualhead 1\n", {kDualHead}, {kNotDualHead}},
        {"no marker wins over the file", "support_dual_head=\"yes\"\n", {{kNotDualHead, ""}},
         {"dualhead"}, "dualhead 0\n", {kNotDualHead}, {kDualHead}},
        {"yes marker checked before the no marker", std::nullopt,
         {{kDualHead, ""}, {kNotDualHead, ""}}, {"dualhead"}, "dualhead 1\n", {kDualHead, kNotDualHead}, {}},
        /* Cached for the process: the marker is not made again after it went. */
        {"cached for the process", "support_dual_head=\"yes\"\n", {},
         {"dualhead", "rm", kDualHead, "dualhead"}, "dualhead 1\nrm 0\ndualhead 1\n", {}, {kDualHead, kNotDualHead}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.vexainfo = c.vexainfo;
        for (const auto &[path, file] : c.tmp) s.files[path] = file;
        Sandbox sb(s);
        EXPECT_EQ(c.expected, Answers(Probe(sb, c.args)));
        for (const auto &p : c.present) {
            // value_or("missing") tells an absent marker from an empty one: the marker must exist
            // and hold nothing.
            EXPECT_EQ("", sb.ReadFile(p).value_or("missing")) << p;
        }
        for (const auto &p : c.absent) EXPECT_FALSE(sb.Exists(p)) << p;
    }
}

// The second process answers 1 although the file now says no, because the yes marker left by the
// first answers for it. Once the marker is removed, the third process reads the file again,
// answers 0 and leaves the no marker.
TEST_F(LibraryFixedPathsTest, DualHeadMarkerCarriesTheAnswerToLaterProcesses)
{
    Scenario s;
    s.vexainfo = "support_dual_head=\"yes\"\n";
    Sandbox sb(s);
    EXPECT_EQ("dualhead 1\n", Answers(Probe(sb, {"dualhead"})));
    sb.WriteFile(kVexaInfo, "support_dual_head=\"no\"\n");
    EXPECT_EQ("dualhead 1\n", Answers(Probe(sb, {"dualhead"})));
    sb.Remove(kDualHead);
    EXPECT_EQ("dualhead 0\n", Answers(Probe(sb, {"dualhead"})));
    EXPECT_TRUE(sb.Exists(kNotDualHead));
    EXPECT_FALSE(sb.Exists(kDualHead));
}

TEST_F(LibraryFixedPathsTest, DualHeadMarkerLinkIsNotFollowed)
{
    /* A link planted at a marker answers for it, and nothing is created at its target. */
    for (const char *marker : {kDualHead, kNotDualHead}) {
        SCOPED_TRACE(marker);
        Scenario s;
        s.vexainfo = "support_dual_head=\"yes\"\n";
        Sandbox sb(s);
        // The marker path becomes a link to "/etc/victim", which does not exist.
        sb.Symlink("/etc/victim", marker);
        // Either link counts as its marker: the no-marker link answers 0 even though the file says
        // yes.
        EXPECT_EQ(marker == std::string(kDualHead) ? "dualhead 1\n" : "dualhead 0\n",
                  Answers(Probe(sb, {"dualhead"})));
        EXPECT_FALSE(sb.Exists("/etc/victim"));
    }
}

/* ---- hardware version ------------------------------------------------------------------- */

struct HwVersionCase {
    const char *name;
    // nullopt: no hardware version file in the appliance.
    std::optional<std::string> file;
    // Passed to VLIBCHwVersionGet as the buffer size.
    int size;
    std::string expected;
};

TEST_F(LibraryFixedPathsTest, HardwareVersionIsTheFirstLineCutAtJ)
{
    // "\\n" in an expectation is the newline kept in the buffer, printed by libprobe's escaping.
    // Size 5 yields at most 4 characters ("ABCD"), and a "-j" that would start beyond them has no
    // effect. An empty or missing file answers -1 while leaving the error code at 0.
    const HwVersionCase cases[] = {
        {"line end kept", "QA310+\n", 64, "hwversion 0 0x0000\n  QA310+\\n\n"},
        {"cut at -j", "QA310-j2\n", 64, "hwversion 0 0x0000\n  QA310\n"},
        {"cut at the first -j", "A-jB-j\n", 64, "hwversion 0 0x0000\n  A\n"},
        {"first line only", "V1.0\nsecond\n", 64, "hwversion 0 0x0000\n  V1.0\\n\n"},
        {"no final newline", "QA310", 64, "hwversion 0 0x0000\n  QA310\n"},
        {"cut to the buffer", "ABCDEFGH\n", 5, "hwversion 0 0x0000\n  ABCD\n"},
        {"-j beyond the buffer", "ABCD-j\n", 5, "hwversion 0 0x0000\n  ABCD\n"},
        {"empty file", "", 64, "hwversion -1 0x0000\n"},
        {"missing file", std::nullopt, 64, "hwversion -1 0x0000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.hw_version = c.file;
        Sandbox sb(s);
        // The full output is compared, error code included, not just the answers.
        EXPECT_EQ(c.expected, Probe(sb, {"hwversion", std::to_string(c.size)}));
    }
}

/* ---- partition query --------------------------------------------------------------------- */

TEST_F(LibraryFixedPathsTest, PartitionQueryReadsTheWholeLineAndHeedsSfdiskStatus)
{
    // 300 'p's make the line longer than 256 bytes, to check that the whole line is read and its
    // fields are still found.
    const std::string long_device = "/dev/disk/by-path/" + std::string(300, 'p') + "-part1";
    // In the long line, "63 999 937 83" are start, end, sectors and id. The expected head is the
    // sector count (937), and the item is the start (63) followed by the id read as hexadecimal
    // (0x83).
    const struct {
        const char *name;
        std::optional<std::string> output; /* none: the real table's line */
        int status;
        std::string expected;
    } cases[] = {
        {"real table", std::nullopt, 0, "disk-part 81920 0x0000\n  2048 0x83\n"},
        {"line longer than 256 bytes", long_device + " 63 999 937 83 Linux\n", 0,
         "disk-part 937 0x0000\n  63 0x83\n"},
        {"sfdisk fails after its line", std::nullopt, 1, "disk-part -1 0x2A00\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        // Replaces what sfdisk prints; without it, sfdisk prints the real table's line.
        if (c.output) s.outputs["sfdisk"] = *c.output;
        // With status 1, the query fails (-1) even though sfdisk printed a usable line first.
        s.exit_codes["sfdisk"] = c.status;
        Sandbox sb(s);
        // Asks for partition 1 of disk "sda".
        EXPECT_EQ(c.expected, Probe(sb, {"disk-part", "1", "sda"}));
    }
}

/* ---- service configuration store --------------------------------------------------------- */

std::string DefaultCfg(const std::string &extra = "")
{
    // A minimal default with auto_start and an upstart job. EXTRA is spliced in before the closing
    // brace, so it must begin with a comma. Cases compare this exact text afterwards to show that
    // the default was not rewritten.
    return "{\n  \"auto_start\": \"yes\",\n  \"init_job_map\": { \"upstart\": [ \"svc\" ] }" + extra +
           "\n}\n";
}

std::string Layer(const char *dir, const std::string &service)
{
    // For example, Layer(kDefaultDir, "web") is "/usr/vexa/etc/vexaservice.d/web.cfg".
    return std::string(dir) + "/" + service + ".cfg";
}

struct MergeCase {
    const char *name;
    std::optional<std::string> override_cfg, runtime_cfg;
    std::string expected;
};

TEST_F(LibraryFixedPathsTest, ServiceLayersMergeInOrder)
{
    // The runtime layer beats the override, and the override beats the default, member by member.
    // Members other than auto_start leave its value alone, and an override that does not parse is
    // read as if it were empty.
    const MergeCase cases[] = {
        {"default only", std::nullopt, std::nullopt, "svc-string 1 0x0000\n  yes\n"},
        {"override wins", R"({"auto_start": "no"})", std::nullopt, "svc-string 1 0x0000\n  no\n"},
        {"runtime wins over both", R"({"auto_start": "no"})", R"({"auto_start": "later"})",
         "svc-string 1 0x0000\n  later\n"},
        {"runtime over the default", std::nullopt, R"({"auto_start": "later"})",
         "svc-string 1 0x0000\n  later\n"},
        {"other members leave it", R"({"display_name": "X"})", R"({"custom": ["a"]})",
         "svc-string 1 0x0000\n  yes\n"},
        {"unparsable override counts as empty", "not json {", std::nullopt, "svc-string 1 0x0000\n  yes\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        // The default file is always present; the other two layers exist only when the case gives
        // them.
        s.files[Layer(kDefaultDir, "web")] = DefaultCfg();
        if (c.override_cfg) s.files[Layer(kOverrideDir, "web")] = *c.override_cfg;
        if (c.runtime_cfg) s.files[Layer(kRuntimeDir, "web")] = *c.runtime_cfg;
        Sandbox sb(s);
        EXPECT_EQ(c.expected, Probe(sb, {"svc-string", "web", "auto_start"}));
        /* Reading changes no layer. */
        EXPECT_EQ(DefaultCfg(), sb.ReadFile(Layer(kDefaultDir, "web")));
        // Comparing optionals: a layer that was absent must still be absent after the read.
        EXPECT_EQ(c.override_cfg, sb.ReadFile(Layer(kOverrideDir, "web")));
        EXPECT_EQ(c.runtime_cfg, sb.ReadFile(Layer(kRuntimeDir, "web")));
    }
}

TEST_F(LibraryFixedPathsTest, ServiceLayersReplaceWholeTopLevelMembers)
{
    Scenario s;
    s.files[Layer(kDefaultDir, "web")] =
        DefaultCfg(",\n  \"required_resource\": { \"volume\": [ \"/volume1\" ] }");
    s.files[Layer(kOverrideDir, "web")] = R"({"required_resource": {"share": ["photo"]}})";
    Sandbox sb(s);
    // The default lists "/volume1" under required_resource, but the override's required_resource
    // replaces that whole object, so no volume is listed.
    EXPECT_EQ("svc-info-get 0 0x0000\n", Probe(sb, {"svc-info-get", "web", "volume"}));
    EXPECT_EQ("svc-info-get 0 0x0000\n  photo\n", Probe(sb, {"svc-info-get", "web", "share"}));
    // init_job_map is not named in the override, so the default's upstart list survives.
    EXPECT_EQ("svc-info-get 0 0x0000\n  svc\n", Probe(sb, {"svc-info-get", "web", "upstart"}));
}

TEST_F(LibraryFixedPathsTest, OverlayThatIsNotAnObjectIsDeletedOnRead)
{
    for (const char *dir : {kOverrideDir, kRuntimeDir}) {
        SCOPED_TRACE(dir);
        Scenario s;
        s.files[Layer(kDefaultDir, "web")] = DefaultCfg();
        // A JSON array in an overlay: the read ignores it and deletes the file, while the default
        // still answers "yes" and stays unchanged.
        s.files[Layer(dir, "web")] = "[1, 2]\n";
        Sandbox sb(s);
        EXPECT_EQ("svc-string 1 0x0000\n  yes\n", Probe(sb, {"svc-string", "web", "auto_start"}));
        EXPECT_FALSE(sb.Exists(Layer(dir, "web")));
        EXPECT_EQ(DefaultCfg(), sb.ReadFile(Layer(kDefaultDir, "web")));
    }
}

TEST_F(LibraryFixedPathsTest, InvalidOrMissingDefaultFailsEveryRead)
{
    Scenario s;
    // auto_start is a boolean here. The default is invalid even though the override supplies a
    // valid string, so every read of "bad" fails with the same code.
    s.files[Layer(kDefaultDir, "bad")] = R"({"auto_start": true, "init_job_map": {"upstart": ["x"]}})";
    s.files[Layer(kOverrideDir, "bad")] = R"({"auto_start": "no"})";
    // "gone" has an override but no default. svc-get returns nothing, and the error code stays at
    // 0; only the log tells why.
    s.files[Layer(kOverrideDir, "gone")] = R"({"auto_start": "no"})";
    Sandbox sb(s);
    EXPECT_EQ("svc-string -1 0x4000\nsvc-get 0 0x4000\nsvc-is-package 0 0x4000\n",
              Probe(sb, {"svc-string", "bad", "auto_start", "svc-get", "bad", "svc-is-package", "bad"}));
    EXPECT_TRUE(LoggedContaining(sb, "[auto_start] json type is not correct"));
    EXPECT_EQ("svc-get 0 0x0000\n", Probe(sb, {"svc-get", "gone"}));
    EXPECT_TRUE(LoggedContaining(sb, "service config for service [gone] is not exist"));
    /* A failed read moves nothing: only the enumeration does. */
    EXPECT_TRUE(sb.Exists(Layer(kDefaultDir, "bad")));
}

TEST_F(LibraryFixedPathsTest, EnumerationListsValidServicesAndMovesInvalidOnesAside)
{
    // Both files parse, but one lacks the upstart list and the other has an empty volume list, so
    // enumeration moves both into the "error" folder.
    const std::string no_upstart = R"({"auto_start": "yes", "init_job_map": {"sysv": ["x"]}})";
    const std::string empty_volume =
        R"({"auto_start": "yes", "init_job_map": {"upstart": ["x"]}, "required_resource": {"volume": []}})";
    Scenario s;
    s.files[Layer(kDefaultDir, "web")] = DefaultCfg();
    s.files[Layer(kDefaultDir, "ftp")] = DefaultCfg(",\n  \"is_package\": \"yes\"");
    s.files[Layer(kDefaultDir, "noupstart")] = no_upstart;
    s.files[Layer(kDefaultDir, "emptyvol")] = empty_volume;
    s.files[Layer(kDefaultDir, "garbage")] = "{ not json";
    // A file not ending in ".cfg", a ".cfg.bak" that does not parse, and a folder named like a
    // configuration are neither listed nor moved.
    s.files[std::string(kDefaultDir) + "/readme.txt"] = "not a configuration";
    s.files[std::string(kDefaultDir) + "/web.cfg.bak"] = "{ not json";
    s.files[std::string(kDefaultDir) + "/folder.cfg/x"] = "";
    Sandbox sb(s);

    std::string out = Probe(sb, {"svc-enum"});
    // rfind at position 0 checks that the output begins with this text; the error code is not
    // compared here.
    EXPECT_EQ(0u, out.rfind("svc-enum 0 ", 0)) << out;
    EXPECT_EQ((std::vector<std::string>{"ftp", "web"}), Sorted(ItemsOf(out)));
    EXPECT_EQ((std::vector<std::string>{"error", "folder.cfg", "ftp.cfg", "readme.txt", "web.cfg", "web.cfg.bak"}),
              sb.List(kDefaultDir));
    const std::string error_dir = std::string(kDefaultDir) + "/error";
    EXPECT_EQ((std::vector<std::string>{"emptyvol.cfg", "garbage.cfg", "noupstart.cfg"}), sb.List(error_dir));
    EXPECT_EQ(no_upstart, sb.ReadFile(error_dir + "/noupstart.cfg"));
    EXPECT_EQ("755\n", Mode(sb, error_dir));
    EXPECT_TRUE(LoggedContaining(sb, "required key [upstart] not exist"));
    EXPECT_TRUE(LoggedContaining(sb, "[volume] json array is empty"));
    EXPECT_TRUE(LoggedContaining(sb, "[" + Layer(kDefaultDir, "noupstart") + "] CheckFromat failed"));
    /* The folder already exists for the second file moved: logged, and moved anyway. */
    EXPECT_TRUE(LoggedContaining(sb, "Failed to mkdir [" + error_dir + "] errno=17/"));

    /* Full paths, and a second walk finds nothing more to move. */
    sb.ClearLog();
    // svc-cfg-enum lists full default file paths instead of service names.
    out = Probe(sb, {"svc-cfg-enum"});
    EXPECT_EQ("svc-cfg-enum 0 0x0000\n", out.substr(0, out.find('\n') + 1));
    EXPECT_EQ((std::vector<std::string>{Layer(kDefaultDir, "ftp"), Layer(kDefaultDir, "web")}),
              Sorted(ItemsOf(out)));
    // Still the three files moved by the first walk, and with the log cleared before, the second
    // walk logs nothing.
    EXPECT_EQ(3u, sb.List(error_dir).size());
    EXPECT_TRUE(sb.LogLines().empty());
}

TEST_F(LibraryFixedPathsTest, EnumerationOfAMissingFolderFails)
{
    // An empty scenario has no default folder, so the walk fails with -1.
    Sandbox sb(Scenario{});
    EXPECT_EQ("svc-enum -1 0x0900\n", Probe(sb, {"svc-enum"}));
}

struct InfoSetCase {
    const char *name;
    std::vector<std::string> args;  /* after "svc-info-set web" */
    std::optional<std::string> override_before, runtime_before;
    const char *written;             /* the layer folder that changes */
    std::vector<std::string> member; /* path of the member in that file */
    std::optional<std::vector<std::string>> items;  /* nullopt: the member is gone */
    std::vector<std::string> kept;   /* other top-level members of that file, kept */
    std::string get;                 /* svc-info-get afterwards */
};

TEST_F(LibraryFixedPathsTest, InformationListIsSetInItsOwnLayerOnly)
{
    // The runtime file begins with a custom list and a reset_reason member; the override begins
    // with auto_start and required_resource.
    const std::string runtime = R"({"custom": ["orvix-upgrade", "keep"], "reset_reason": ["x"]})";
    const std::string override_cfg = R"({"auto_start": "no", "required_resource": {"share": ["s"]}})";
    // custom lists go to the runtime file, while volume, request and upstart lists go to the
    // override. A count of 0 and "null" both remove the member. The request list is stored under
    // "request_service", and the volume and upstart lists nest inside their parent objects.
    const InfoSetCase cases[] = {
        {"empty custom list removes it from the runtime file", {"custom", "0"}, override_cfg, runtime,
         kRuntimeDir, {"custom"}, std::nullopt, {"reset_reason"}, "svc-info-get 0 0x0000\n"},
        {"null custom list removes it as well", {"custom", "null"}, override_cfg, runtime, kRuntimeDir,
         {"custom"}, std::nullopt, {"reset_reason"}, "svc-info-get 0 0x0000\n"},
        {"custom list replaced in order", {"custom", "2", "keep", "b"}, override_cfg, runtime, kRuntimeDir,
         {"custom"}, std::vector<std::string>{"keep", "b"}, {"reset_reason"},
         "svc-info-get 0 0x0000\n  keep\n  b\n"},
        {"runtime file and folder made when missing", {"custom", "1", "a"}, override_cfg, std::nullopt,
         kRuntimeDir, {"custom"}, std::vector<std::string>{"a"}, {}, "svc-info-get 0 0x0000\n  a\n"},
        {"volume list goes to the override file", {"volume", "2", "/volume2", "/volume1"}, override_cfg,
         runtime, kOverrideDir, {"required_resource", "volume"},
         std::vector<std::string>{"/volume2", "/volume1"}, {"auto_start"},
         "svc-info-get 0 0x0000\n  /volume2\n  /volume1\n"},
        {"override file and folder made when missing", {"request", "1", "nginx"}, std::nullopt, runtime,
         kOverrideDir, {"request_service"}, std::vector<std::string>{"nginx"}, {},
         "svc-info-get 0 0x0000\n  nginx\n"},
        {"upstart emptied in the override", {"upstart", "0"}, override_cfg, runtime, kOverrideDir,
         {"init_job_map", "upstart"}, std::nullopt, {"auto_start", "required_resource"},
         "svc-info-get 0 0x0000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.files[Layer(kDefaultDir, "web")] = DefaultCfg();
        if (c.override_before) s.files[Layer(kOverrideDir, "web")] = *c.override_before;
        if (c.runtime_before) s.files[Layer(kRuntimeDir, "web")] = *c.runtime_before;
        Sandbox sb(s);
        std::vector<std::string> args = {"svc-info-set", "web"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ("svc-info-set 0 0x0000\n", Probe(sb, args));

        /* The other files are untouched byte for byte. */
        EXPECT_EQ(DefaultCfg(), sb.ReadFile(Layer(kDefaultDir, "web")));
        // Whichever layer was written, the other overlay must match its starting text, or still be
        // absent.
        const bool runtime_written = std::string(c.written) == kRuntimeDir;
        if (runtime_written) {
            EXPECT_EQ(c.override_before, sb.ReadFile(Layer(kOverrideDir, "web")));
        } else {
            EXPECT_EQ(c.runtime_before, sb.ReadFile(Layer(kRuntimeDir, "web")));
        }

        /* The written file: mode 0644 in a 0755 folder, no temporary left beside it. */
        const std::string file = Layer(c.written, "web");
        EXPECT_EQ("644\n", Mode(sb, file));
        EXPECT_EQ("755\n", Mode(sb, c.written));
        // Only "web.cfg" in the folder, so no temporary file was left behind by the write.
        EXPECT_EQ(std::vector<std::string>{"web.cfg"}, sb.List(c.written));

        /* Its members, read back through that layer alone. */
        const std::string layer = Probe(sb, {"svc-layer", "web", runtime_written ? "2" : "1"});
        ASSERT_EQ(1u, ItemsOf(layer).size()) << layer;
        const std::string json = ItemsOf(layer)[0];
        if (c.items) {
            // Builds the compact array text libprobe prints. For example, {"keep", "b"} gives
            // ["keep","b"], searched for as "custom":["keep","b"], with no blanks because the JSON
            // is printed plain.
            std::string array = "[";
            for (size_t i = 0; i < c.items->size(); ++i)
                array += (i ? ",\"" : "\"") + (*c.items)[i] + "\"";
            array += "]";
            EXPECT_NE(std::string::npos, json.find("\"" + c.member.back() + "\":" + array)) << json;
        } else {
            // The member name must not appear anywhere in that layer's text.
            EXPECT_EQ(std::string::npos, json.find("\"" + c.member.back() + "\"")) << json;
        }
        for (const auto &k : c.kept) EXPECT_NE(std::string::npos, json.find("\"" + k + "\":")) << json;
        // A nested member such as required_resource.volume needs its parent to remain an object in
        // the same file.
        if (c.member.size() > 1) {
            EXPECT_NE(std::string::npos, json.find("\"" + c.member[0] + "\":{")) << json;
        }

        // c.args[0] is the information name, read back through the merged store.
        std::vector<std::string> get = {"svc-info-get", "web", c.args[0]};
        EXPECT_EQ(c.get, Probe(sb, get));
    }
}

struct PackageCase {
    const char *name;
    std::string default_extra;
    std::optional<std::string> override_cfg, runtime_cfg;
    std::string expected;
};

TEST_F(LibraryFixedPathsTest, ServiceIsPackageOnlyForExactlyYes)
{
    // Only the exact string "yes" counts; "YES" and "yes " do not. A non-string value answers 0
    // and sets code 0x4000. The override and runtime layers change the answer just as they do for
    // other members.
    const PackageCase cases[] = {
        {"yes", ",\n  \"is_package\": \"yes\"", std::nullopt, std::nullopt, "svc-is-package 1 0x0000\n"},
        {"capitals", ",\n  \"is_package\": \"YES\"", std::nullopt, std::nullopt, "svc-is-package 0 0x0000\n"},
        {"trailing blank", ",\n  \"is_package\": \"yes \"", std::nullopt, std::nullopt,
         "svc-is-package 0 0x0000\n"},
        {"absent", "", std::nullopt, std::nullopt, "svc-is-package 0 0x0000\n"},
        {"not a string", ",\n  \"is_package\": true", std::nullopt, std::nullopt, "svc-is-package 0 0x4000\n"},
        {"override makes it one", ",\n  \"is_package\": \"no\"", R"({"is_package": "yes"})", std::nullopt,
         "svc-is-package 1 0x0000\n"},
        {"runtime takes it back", "", R"({"is_package": "yes"})", R"({"is_package": "no"})",
         "svc-is-package 0 0x0000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.files[Layer(kDefaultDir, "web")] = DefaultCfg(c.default_extra);
        if (c.override_cfg) s.files[Layer(kOverrideDir, "web")] = *c.override_cfg;
        if (c.runtime_cfg) s.files[Layer(kRuntimeDir, "web")] = *c.runtime_cfg;
        Sandbox sb(s);
        EXPECT_EQ(c.expected, Probe(sb, {"svc-is-package", "web"}));
    }
}

/* ---- mount-table queries ---------------------------------------------------------------- */

Volume MakeVolume(const char *path, uint64_t mib, bool read_only, bool ext4)
{
    // Each volume's size and flags go into the scenario. The FSInfoGet cases show non-ext4 volumes
    // mounted as "tmpfs" and ext4 ones on /dev/md devices.
    Volume v;
    v.path = path;
    v.size_mib = mib;
    v.read_only = read_only;
    v.ext4 = ext4;
    return v;
}

Scenario Volumes()
{
    // Five volumes mixing read-only and ext4. "/volumeUSB1" also begins with "/volume", so prefix
    // matching covers it.
    Scenario s;
    s.volumes = {
        MakeVolume("/volume1", 64, false, false),
        MakeVolume("/volume2", 16, true, false),
        MakeVolume("/volume3", 32, false, true),
        MakeVolume("/volumeUSB1", 8, false, false),
        MakeVolume("/volume4", 32, true, true),
    };
    // Makes "/volume1/share" a plain folder, used below as a path that is not a mount of its own.
    s.volumes[0].files = {{"share/a", "x"}};
    return s;
}

struct MountLine {
    std::string dir, opts;
};

/* The appliance's mount table, as the kernel shows it inside. */
std::vector<MountLine> MountTable(Sandbox &sb)
{
    // The table is read inside the appliance, so it lists the appliance's own mounts, "/" and
    // "/proc" among them.
    RunResult r = sb.Run({"/bin/cat", "/proc/mounts"});
    std::vector<MountLine> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        std::istringstream f(l);
        std::string dev, dir, type, opts;
        // Only the first four blank-separated fields are read; the options field begins with "rw"
        // or "ro".
        f >> dev >> dir >> type >> opts;
        lines.push_back({dir, opts});
    }
    return lines;
}

struct EnumCase {
    const char *prefix, *access;
    std::vector<std::string> expected;  /* sorted */
};

TEST_F(LibraryFixedPathsTest, PathEnumListsMatchingMountsInMountOrder)
{
    // One sandbox serves every case, since enumeration does not change the mounts.
    Sandbox sb(Volumes());
    const std::vector<MountLine> table = MountTable(sb);
    ASSERT_FALSE(table.empty());
    const EnumCase cases[] = {
        {"/volume", "rw", {"/volume1", "/volume3", "/volumeUSB1"}},
        {"/volume", "ro", {"/volume2", "/volume4"}},
        {"/volume", "any", {"/volume1", "/volume2", "/volume3", "/volume4", "/volumeUSB1"}},
        {"/volume", "both", {"/volume1", "/volume2", "/volume3", "/volume4", "/volumeUSB1"}},
        {"/volumeUSB", "rw", {"/volumeUSB1"}},
        {"/volumeUSB", "ro", {}},
        {"/nothing", "any", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + c.access);
        const std::string out = Probe(sb, {"fs-enum", c.prefix, c.access});
        EXPECT_EQ(0u, out.rfind("fs-enum 0 0x0000\n", 0)) << out;
        const std::vector<std::string> items = ItemsOf(out);
        EXPECT_EQ(c.expected, Sorted(items));
        /* In the order of the mount table. */
        std::vector<std::string> in_order;
        for (const auto &m : table) {
            const std::string a = c.access;
            // The expected order is rebuilt from the table with the same rule: "rw" or "ro" as the
            // leading option, with "both" taking either one and "any" taking every mount.
            const bool rw = m.opts.rfind("rw", 0) == 0, ro = m.opts.rfind("ro", 0) == 0;
            const bool keep = a == "any" || (a == "rw" && rw) || (a == "ro" && ro) || (a == "both" && (rw || ro));
            if (m.dir.rfind(c.prefix, 0) == 0 && keep) in_order.push_back(m.dir);
        }
        EXPECT_EQ(in_order, items);
    }
    /* Without a prefix every mount of the appliance, "/" and "/proc" among them. */
    const std::vector<std::string> all = ItemsOf(Probe(sb, {"fs-enum", "-", "any"}));
    // Without a prefix, every line of the table is listed, in the same order.
    ASSERT_EQ(table.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(table[i].dir, all[i]);
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), "/proc"));
}

struct InfoCase {
    const char *path;
    std::string head;
    std::string device;  /* empty: no record */
    int fs_type, rw_status;
    uint64_t total;      /* 0: compare with statfs only */
};

TEST_F(LibraryFixedPathsTest, FSInfoGetMeasuresRealVolumes)
{
    Sandbox sb(Volumes());
    // The tmpfs volumes report device "tmpfs" and type 1, the ext4 ones type 2. rw_status is 1 for
    // read-write and 2 for read-only. tmpfs totals are exact, for example 64ull << 20 = 67108864
    // bytes.
    const InfoCase cases[] = {
        {"/volume1", "fs-info 1 0x0000\n", "tmpfs", 1, 1, 64ull << 20},
        {"/volume2", "fs-info 1 0x0000\n", "tmpfs", 1, 2, 16ull << 20},
        {"/volume3", "fs-info 1 0x0000\n", "/dev/md2", 2, 1, 0},
        {"/volume4", "fs-info 1 0x0000\n", "/dev/md3", 2, 2, 0},
        {"/volumeUSB1", "fs-info 1 0x0000\n", "tmpfs", 1, 1, 8ull << 20},
        {"/volume1/share", "fs-info 0 0x0000\n", "", 0, 0, 0},
        {"/volume9", "fs-info 0 0x0000\n", "", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string out = Probe(sb, {"fs-info", c.path});
        EXPECT_EQ(0u, out.rfind(c.head, 0)) << out;
        const std::vector<std::string> items = ItemsOf(out);
        if (c.device.empty()) {
            EXPECT_TRUE(items.empty()) << out;
            continue;
        }
        ASSERT_EQ(1u, items.size()) << out;
        std::istringstream f(items[0]);
        std::string path, device;
        int fs_type = -1, rw_status = -1;
        uint64_t total = 0, avail = 0, st_total = 0, st_avail = 0;
        // Fields in the order libprobe's FsInfo prints them: the library's figures first, then
        // statfs's bsize*blocks and bsize*bavail.
        f >> path >> device >> fs_type >> rw_status >> total >> avail >> st_total >> st_avail;
        EXPECT_EQ(c.path, path);
        EXPECT_EQ(c.device, device);
        EXPECT_EQ(c.fs_type, fs_type);
        EXPECT_EQ(c.rw_status, rw_status);
        // The library's total and available bytes must equal the statfs products for the same
        // path.
        EXPECT_EQ(st_total, total);
        EXPECT_EQ(st_avail, avail);
        EXPECT_GT(total, 0u);
        EXPECT_LE(avail, total);
        // ext4 keeps some of its 32 MiB for itself, so its total is only checked to be above 16
        // MiB.
        if (c.total) EXPECT_EQ(c.total, total);
        else EXPECT_GT(total, 16ull << 20);  /* most of the 32 MiB ext4 */
    }
}

}  // namespace
