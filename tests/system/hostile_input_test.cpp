/* Hostile input, as the appliance meets it: patch files and folders whose names carry shell
 * syntax, a volume path with blanks, and links, hard links and FIFOs planted at the fixed names
 * in "/tmp" that the program writes or reads. Whatever the input, nothing a name carries runs,
 * no planted link is written through, no run hangs, and each run ends as it would with harmless
 * input or with its documented failure. */
#include <syslog.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "flash_patch.h"
#include "system_test.h"

using namespace vexa::sandbox;
using vexa::test::LastRecord;

namespace {

class HostileInputTest : public vexa::test::SystemTableTest {};

using Tree = std::map<std::string, std::string>;

const char kUnique[] = "vexa_x86_64_qa310p";
const std::string kPatchDir = "/volume1/upd@te";
constexpr std::chrono::seconds kTimeout{120};

/* What a planted link may lead to; each must keep its bytes. */
const char kVictim[] = "/volume1/victim";
const char kVictimText[] = "victim: never written\n";
const char kHardVictim[] = "/tmp/victim.hard";  // a hard link needs the same file system
const char kHardVictimText[] = "hard victim: never written\n";
const char kVictimDir[] = "/volume1/victimdir";
const Tree kVictimTree = {{"keep", "kept\n"}};

/* Names carry "touch pwned": a shell that runs them leaves the marker in its folder. */
const std::vector<std::string> kMarkerDirs = {"/", "/tmp", "/volume1", "/volume1/upd@te"};

/* What is planted at a fixed name before the run. */
enum class Kind {
    kLink,     /* symbolic link to kVictim, owned by another user */
    kDirLink,  /* symbolic link to kVictimDir */
    kHard,     /* hard link to kHardVictim */
    kFifo,     /* FIFO that nobody opens from the other side */
};
struct Planted {
    std::string path;
    Kind kind;
};

/* The fixed names a whole update writes or reads in "/tmp". */
const std::vector<std::string> kUpdatePaths = {
    "/tmp/update.progress",       "/tmp/checksum.vexa.tmp",  "/tmp/checksum.vexa.boot1",
    "/tmp/checksum.vexa.recover", "/tmp/.not.dualhead",
};

std::vector<Planted> Every(Kind kind, const std::vector<std::string> &paths)
{
    std::vector<Planted> out;
    for (const std::string &p : paths) out.push_back({p, kind});
    return out;
}

std::string PatchVersion()
{
    return std::string("unique=\"") + kUnique + "\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
           "buildphase=\"2\"\nproductversion=\"6.2\"\nbuildnumber=\"7400\"\nextractsize=\"0\"\n"
           "packageextractsize=\"0\"\nindexdbextractsize=\"0\"\nvexahdpackimgextractsize=\"0\"\n";
}

std::string SystemVersion(int build)
{
    return "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
           "buildnumber=\"" + std::to_string(build) + "\"\n";
}

/* A running system whose boot partition holds old images and whose factory partition holds an
 * older boot-loader configuration than the patch's, so that a whole update goes through every
 * step that uses a scratch file. */
Scenario Appliance()
{
    Scenario s;
    s.version = SystemVersion(7321);
    s.vexainfo = std::string("unique=\"") + kUnique + "\"\n";
    s.hw_version = "QA310+-j\n";
    s.boot2 = {{"zImage", "old kernel"}, {"rd.gz", "old ramdisk"},
               {"grub_cksum.vexa", "old grub sums"}, {"checksum.vexa", "old list\n"}};
    s.boot1 = {{"GRUB_VER", "GRUB_VERSION=\"3\"\n"}, {"EFI/boot/VexaBootLoader.conf", "old loader\n"}};
    return s;
}

const char kStrings[] =
    "not_enough_version=\"Update to %s first.\"\nincompatible_desc=\"Incompatible:\"\n"
    "never_support_desc=\"Dropped:\"\nfull_volume_desc=\"Full.\"\nconfirm_continue=\"Go on?\"\n";

Files PatchFiles()
{
    return {{"VERSION", PatchVersion()},
            {"zImage", "new kernel"},
            {"rd.gz", "new ramdisk"},
            {"grub_cksum.vexa", "new grub sums"},
            {"VexaBootLoader.conf", "new loader\n"},
            {"GRUB_VER", "GRUB_VERSION=\"4\"\n"},
            {"hda1.tgz", "new root archive"},
            {"texts/enu/strings", kStrings}};
}

struct Case {
    const char *what;
    /* the patch's own files beyond the usual ones, with the names under test */
    Files hostile{};
    std::string dir = kPatchDir;  /* the patch folder */
    /* the command line; "{updater}" and "{dir}" stand for the patch's updater and folder */
    std::vector<std::string> args = {"{updater}"};
    std::vector<Planted> planted{};
    int exit_status = 0;
    std::string record = "R:0";  /* the last progress record; empty: none is written */
    std::string volume = "/volume1";
    bool recovered = false;       /* the hostile files reach the recovery copy whole */
    std::function<void(Scenario &)> appliance{};         /* changes to Appliance() */
    std::function<void(Sandbox &, const std::string &)> prepare{};  /* more set-up, given the folder */
    std::function<void(Sandbox &, const RunResult &)> check{};     /* what the mode leaves */
};

std::string Replace(std::string text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

/* A shell command line of one argument each. */
std::string Quoted(const std::string &word) { return "'" + Replace(word, "'", "'\\''") + "'"; }

bool Sh(Sandbox &sb, const std::string &cmd)
{
    RunResult r = sb.Run({"/bin/sh", "-c", cmd});
    EXPECT_EQ(0, r.exit_status) << cmd << ": " << r.err;
    return r.exit_status == 0;
}

/* A plain file of its own (no link, no FIFO): only then may the test read it. */
bool IsPlainFile(Sandbox &sb, const std::string &path)
{
    return sb.Run({"/bin/sh", "-c", "test -f " + Quoted(path) + " && ! test -L " + Quoted(path)})
               .exit_status == 0;
}

void Plant(Sandbox &sb, const Planted &p)
{
    const std::string at = Quoted(p.path);
    switch (p.kind) {
    case Kind::kLink:
        Sh(sb, "ln -s " + Quoted(kVictim) + " " + at + " && chown -h 65534:65534 " + at);
        break;
    case Kind::kDirLink:
        Sh(sb, "ln -s " + Quoted(kVictimDir) + " " + at + " && chown -h 65534:65534 " + at);
        break;
    case Kind::kHard:
        Sh(sb, "ln " + Quoted(kHardVictim) + " " + at);
        break;
    case Kind::kFifo:
        Sh(sb, "mkfifo -m 0666 " + at);
        break;
    }
}

/* The recovery copy on the system partition, file by file. */
Tree Recovered(Sandbox &sb)
{
    sb.Run({"/bin/sh", "-c",
            "mkdir -p /mnt/sys /tmp/recovered && mount -o ro /dev/md0 /mnt/sys && "
            "cp -a /mnt/sys/.vexa/patch/. /tmp/recovered/; umount /mnt/sys"});
    Tree tree = sb.Tree("/tmp/recovered");
    sb.Run({"/bin/rm", "-rf", "/tmp/recovered"});
    return tree;
}

std::string At(const Tree &tree, const std::string &name)
{
    auto it = tree.find(name);
    return it == tree.end() ? "(absent)" : it->second;
}

/* A name that a list line can hold: patchtool lists the file. */
bool Listable(const std::string &name)
{
    if (name.empty() || name[0] == '#') return false;
    for (unsigned char ch : name)
        if (ch <= ' ' || ch == 0x7f) return false;
    return true;
}

/* A line of the patch's list for a file that patchtool will not list (its name has blanks or
 * control characters): the recovery copy only looks for lines that name the file. */
std::string ListLine(const std::string &name) { return "1 2 " + name + " 3 4\n"; }

/* The recovery check of the copy on the system partition. */
int CheckRecoveryCopy(Sandbox &sb, const std::string &updater)
{
    return sb.Run({"/bin/sh", "-c",
                   "mkdir -p /mnt/sys && mount /dev/md0 /mnt/sys || exit 99; " + Quoted(updater) +
                       " -a /mnt/sys; s=$?; umount /mnt/sys; exit $s"})
        .exit_status;
}

/* The refusal's text is in a message file of its own. */
void ExpectMessage(Sandbox &sb, const RunResult &)
{
    ASSERT_TRUE(IsPlainFile(sb, "/tmp/update.message"));
    EXPECT_EQ(0u, sb.ReadFile("/tmp/update.message").value_or("").rfind("extramsg=\"", 0));
}

/* The report, with nothing to tell, in a result file of its own. */
void ExpectReport(Sandbox &sb, const RunResult &)
{
    ASSERT_TRUE(IsPlainFile(sb, "/tmp/customized_reason"));
    EXPECT_EQ("can_continue=yes\nreason=\n", sb.ReadFile("/tmp/customized_reason"));
}

const Case kCases[] = {
    // Names of the patch's own files: they go through the recovery copy's commands.
    {.what = "blanks", .hostile = {{"my notes.txt", "blanks"}}, .recovered = true},
    {.what = "quotes", .hostile = {{"it's \"quoted\"", "quotes"}}, .recovered = true},
    {.what = "semicolon", .hostile = {{"a;touch pwned;b", "semicolon"}}, .recovered = true},
    {.what = "command substitution", .hostile = {{"$(touch pwned)", "dollar"}}, .recovered = true},
    {.what = "backquotes", .hostile = {{"`touch pwned`", "backquotes"}}, .recovered = true},
    {.what = "newline", .hostile = {{"n\ntouch pwned\n", "newline"}}, .recovered = true},
    {.what = "leading dashes",
     .hostile = {{"--help", "help"}, {"-v", "verbose"}, {"-s", "symbolic"}, {"--version", "version"}},
     .recovered = true},
    {.what = "shell syntax without blanks",
     .hostile = {{"a;touch${IFS}pwned", "semicolon"}, {"$(touch${IFS}pwned)", "dollar"},
                 {"`touch${IFS}pwned`", "backquotes"}, {"it's\"q\"|&<>", "quotes"}},
     .recovered = true},
    {.what = "control and high bytes", .hostile = {{"\t\x01\x1b[31m\x7f\xff\xfe name", "bytes"}},
     .recovered = true},
    {.what = "format conversions", .hostile = {{"%s%n%x%n", "conversions"}}, .recovered = true},
    {.what = "pattern characters", .hostile = {{"a[b.*", "brackets"}}, .recovered = true},
    // A name the listing cannot hold fails the recovery copy, which on a dual-head system ends
    // the run with the roll back.
    {.what = "name too long, dual-head",
     .hostile = {{std::string(70, 'x'), "long"}},
     .exit_status = 61,
     .record = "C:-61",
     .appliance = [](Scenario &s) { *s.vexainfo += "support_dual_head=\"yes\"\n"; }},

    // The patch folder itself.
    {.what = "folder with shell syntax",
     .dir = "/volume1/up d@te 'q' \"dq\";touch pwned;$(touch pwned)`touch pwned`",
     .recovered = true},
    {.what = "folder with a newline, decompressed",
     .hostile = {{"x y", "blank"}},
     .dir = "/volume1/new\nline$(touch pwned)",
     .args = {"{updater}", "-x"},
     .recovered = true},

    // The update volume, given with -v.
    {.what = "volume with blanks and shell syntax",
     .args = {"{updater}", "-v", "/v 2;touch pwned;$(touch pwned)"},
     .volume = "/v 2;touch pwned;$(touch pwned)",
     .appliance = [](Scenario &s) { s.volumes.push_back(Volume{"/v 2;touch pwned;$(touch pwned)", 64, false, false, {}}); }},

    // Planted at every fixed name an update uses.
    {.what = "symbolic links", .planted = Every(Kind::kLink, kUpdatePaths)},
    {.what = "hard links", .planted = Every(Kind::kHard, kUpdatePaths)},
    {.what = "FIFOs", .planted = Every(Kind::kFifo, kUpdatePaths)},
    {.what = "mount point a link to a folder", .planted = {{"/tmp/bootmnt", Kind::kDirLink}}},
    {.what = "mount point a link to a file", .planted = {{"/tmp/bootmnt", Kind::kLink}}},
    {.what = "mount point a hard link", .planted = {{"/tmp/bootmnt", Kind::kHard}}},
    {.what = "mount point a FIFO", .planted = {{"/tmp/bootmnt", Kind::kFifo}}},
    {.what = "system partition's mount point a link", .planted = {{"/tmpRoot", Kind::kDirLink}},
     .recovered = true},

    // The backup folder of a group update on an eMMC-boot machine lies in "/tmp".
    {.what = "eMMC group update, backup folder a link",
     .args = {"{updater}", "-g"},
     .planted = {{"/tmp/vexab@ckup", Kind::kDirLink}},
     .volume = "/tmp",
     .appliance = [](Scenario &s) { *s.vexainfo += "support_emmc_boot=\"yes\"\n"; }},
    // Staging into "/tmp" given with -v: the staged names are planted.
    {.what = "staging into /tmp, staged names links",
     .args = {"{updater}", "-v", "/tmp"},
     .planted = {{"/tmp/VexaUpgrade.tar", Kind::kLink}, {"/tmp/VexaUpgrade.tar.gz", Kind::kLink},
                 {"/tmp/checksum.vexa", Kind::kLink}, {"/tmp/vexab@ckup", Kind::kDirLink},
                 {"/tmp/VexaUpgradeIndexdb.txz", Kind::kLink}},
     .volume = "/tmp"},
    {.what = "decompressing into /tmp, staged names links",
     .args = {"{updater}", "-v", "/tmp", "-x"},
     .planted = {{"/tmp/VexaUpgrade.tar", Kind::kLink}, {"/tmp/checksum.vexa", Kind::kHard},
                 {"/tmp/vexab@ckup", Kind::kDirLink}, {"/tmp/.VexaUpgrade.tar.part", Kind::kLink}},
     .volume = "/tmp"},
    {.what = "staging into /tmp, backup folder another user's",
     .args = {"{updater}", "-v", "/tmp"},
     .volume = "/tmp",
     .prepare = [](Sandbox &sb, const std::string &) {
         // the folder's images are theirs: a link in it would take the old kernel anywhere
         Sh(sb, "mkdir -m 0777 /tmp/vexab@ckup && ln -s " + Quoted(kVictim) +
                    " /tmp/vexab@ckup/zImage && chown -hR 65534:65534 /tmp/vexab@ckup");
     },
     .check = [](Sandbox &sb, const RunResult &) { EXPECT_FALSE(sb.Exists("/tmp/vexab@ckup")); }},
    {.what = "staging into /tmp, staged names links to a folder",
     .args = {"{updater}", "-v", "/tmp"},
     .planted = {{"/tmp/VexaUpgrade.tar.gz", Kind::kDirLink}, {"/tmp/VexaUpgradePackages", Kind::kDirLink},
                 {"/tmp/VexaUpgradeIndexdb.txz", Kind::kDirLink}},
     .volume = "/tmp",
     .prepare = [](Sandbox &sb, const std::string &dir) {
         sb.WriteFile(dir + "/packages/a.spk", File("package a"));
         sb.WriteFile(dir + "/indexdb.txz", File("index"));
     },
     .check = [](Sandbox &sb, const RunResult &) {
         EXPECT_EQ("package a", sb.ReadFile("/tmp/VexaUpgradePackages/a.spk").value_or("(absent)"));
         EXPECT_EQ("index", sb.ReadFile("/tmp/VexaUpgradeIndexdb.txz").value_or("(absent)"));
     }},

    // The message file, written by a refusal.
    {.what = "message file a link, refused", .planted = {{"/tmp/update.message", Kind::kLink}},
     .exit_status = 20, .record = "A:-20",
     .appliance = [](Scenario &s) { s.version = SystemVersion(5000); }, .check = ExpectMessage},
    {.what = "message file a hard link, refused", .planted = {{"/tmp/update.message", Kind::kHard}},
     .exit_status = 20, .record = "A:-20",
     .appliance = [](Scenario &s) { s.version = SystemVersion(5000); }, .check = ExpectMessage},
    {.what = "message file a FIFO, refused", .planted = {{"/tmp/update.message", Kind::kFifo}},
     .exit_status = 20, .record = "A:-20",
     .appliance = [](Scenario &s) { s.version = SystemVersion(5000); }, .check = ExpectMessage},

    // The database dump script of old systems.
    {.what = "dump script a link", .planted = {{"/tmp/.@DDPGDUMP.sh", Kind::kLink}},
     .appliance = [](Scenario &s) { s.version = SystemVersion(5873); }},
    {.what = "dump script a hard link", .planted = {{"/tmp/.@DDPGDUMP.sh", Kind::kHard}},
     .appliance = [](Scenario &s) { s.version = SystemVersion(5873); }},
    {.what = "dump script a FIFO", .planted = {{"/tmp/.@DDPGDUMP.sh", Kind::kFifo}},
     .appliance = [](Scenario &s) { s.version = SystemVersion(5873); }},

    // The cluster check's record: a link would make the cluster incompatible (57, no prepare
    // tool); read as absent, the defaults call it compatible.
    {.what = "cluster record a link",
     .planted = {{"/tmp/ccc.compatibility.record.overwrite.qc", Kind::kLink}},
     .appliance =
         [](Scenario &s) {
             s.version = SystemVersion(7333);
             s.files["/usr/vexa/etc/ccc/cccinfo.conf"] = File("runccc=\"yes\"\n");
             s.standins.push_back("/var/packages/Virtualization/target/bin/vexacccguest");
         },
     .prepare = [](Sandbox &sb, const std::string &) {
         sb.WriteFile(kVictim, File("vernum_compatible=\"9999\"\ncritnum_compatible=\"0\"\n"));
     },
     .check = [](Sandbox &sb, const RunResult &) {
         EXPECT_EQ(1u, sb.Calls("vexacccguest").size());
     }},
    {.what = "cluster record a FIFO",
     .planted = {{"/tmp/ccc.compatibility.record.overwrite.qc", Kind::kFifo}},
     .appliance =
         [](Scenario &s) {
             s.version = SystemVersion(7333);
             s.files["/usr/vexa/etc/ccc/cccinfo.conf"] = File("runccc=\"yes\"\n");
             s.standins.push_back("/var/packages/Virtualization/target/bin/vexacccguest");
         },
     .check = [](Sandbox &sb, const RunResult &) {
         EXPECT_EQ(1u, sb.Calls("vexacccguest").size());
     }},

    // The report, from a folder with shell syntax, with its result file planted.
    {.what = "report, result a link",
     .dir = "/volume1/rep ort;touch pwned;$(touch pwned)",
     .args = {"{updater}", "-p"},
     .planted = {{"/tmp/customized_reason", Kind::kLink}},
     .record = "", .check = ExpectReport},
    {.what = "report, result a hard link",
     .args = {"{updater}", "-p"},
     .planted = {{"/tmp/customized_reason", Kind::kHard}},
     .record = "", .check = ExpectReport},
    {.what = "report, result a FIFO",
     .args = {"{updater}", "-p"},
     .planted = {{"/tmp/customized_reason", Kind::kFifo}},
     .record = "", .check = ExpectReport},

    // The disk check of a network install, of a folder with shell syntax.
    {.what = "disk check",
     .dir = "/volume1/d k;$(touch pwned)",
     .args = {"{updater}", "-d", "{dir}"},
     .planted = {{"/tmpRoot", Kind::kDirLink}},
     .record = "",
     .appliance = [](Scenario &s) { s.installer = true; },
     .check = [](Sandbox &sb, const RunResult &) {
         EXPECT_EQ(std::string::npos, sb.ReadFile("/proc/mounts").value_or("").find("/volume1/victimdir"));
     }},

    // The recovery check of a copy below a mount point with shell syntax.
    {.what = "recovery check",
     .args = {"{updater}", "-a", "/mnt/r e;$(touch pwned)'`a`"},
     .record = "",
     .prepare = [](Sandbox &sb, const std::string &) {
         PatchFolder copy;
         copy.files = {{"zImage", "kernel"}, {"rd.gz", "ramdisk"}};
         copy.updater = false;
         copy.checksum = true;
         sb.WritePatch("/mnt/r e;$(touch pwned)'`a`/.vexa/patch", copy);
     }},

    // The factory mode, from a folder with shell syntax, its scratch file and mount point planted.
    {.what = "factory mode",
     .dir = "/volume1/fac tory;touch pwned;$(touch pwned)",
     .args = {"{updater}", "-f", "{dir}"},
     .planted = {{"/tmp/checksum.vexa.boot1", Kind::kLink}, {"/tmp/bootmnt", Kind::kDirLink}},
     .record = "",
     .check = [](Sandbox &sb, const RunResult &) {
         EXPECT_EQ("new loader\n", sb.BootFiles(1)["EFI/boot/VexaBootLoader.conf"]);
     }},
};

TEST_P(HostileInputTest, NothingANameCarriesRunsAndNoPlantedLinkIsFollowed)
{
    const Case &c = kCases[GetParam()];
    Scenario s = Appliance();
    if (c.appliance) c.appliance(s);
    Sandbox sb(s);

    const bool decompress = std::find(c.args.begin(), c.args.end(), "-x") != c.args.end();
    Files files = PatchFiles();
    std::string tar;
    if (decompress) {
        tar = "new root tar";
        Sh(sb, "printf 'new root tar' | /usr/bin/xz -c > /tmp/root.xz");
        files["hda1.tgz"] = sb.ReadFile("/tmp/root.xz").value_or("");
        sb.Remove("/tmp/root.xz");
    }
    bool all_listable = true;
    for (const auto &[name, file] : c.hostile) {
        if (Listable(name)) files[name] = file;
        all_listable = all_listable && Listable(name);
    }
    const std::string updater = vexa::test::WriteFlashPatch(sb, c.dir, files);
    // Files whose names the list tool refuses get their lines by hand.
    std::string list = sb.ReadFile(c.dir + "/checksum.vexa").value_or("");
    for (const auto &[name, file] : c.hostile) {
        if (Listable(name)) continue;
        sb.WriteFile(c.dir + "/" + name, file);
        list += ListLine(name);
    }
    sb.WriteFile(c.dir + "/checksum.vexa", File(list));

    sb.WriteFile(kVictim, File(kVictimText));
    sb.WriteFile(kHardVictim, File(kHardVictimText));
    sb.MakeDir(kVictimDir);
    sb.WriteFile(std::string(kVictimDir) + "/keep", File("kept\n"));
    if (c.prepare) c.prepare(sb, c.dir);
    const std::string victim = sb.ReadFile(kVictim).value_or("");
    for (const Planted &p : c.planted) Plant(sb, p);

    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(Replace(Replace(a, "{updater}", updater), "{dir}", c.dir));
    vexa::sandbox::RunOptions o;
    o.cwd = "/volume1";
    o.timeout = kTimeout;
    RunResult r = sb.Run(args, o);

    ASSERT_FALSE(r.timed_out) << DescribeRun(sb, r);
    EXPECT_EQ(c.exit_status, r.exit_status) << DescribeRun(sb, r);
    if (!c.record.empty()) {
        ASSERT_TRUE(IsPlainFile(sb, "/tmp/update.progress"));
        EXPECT_EQ(c.record, LastRecord(sb));
    }
    for (const std::string &dir : kMarkerDirs) EXPECT_FALSE(sb.Exists(dir + "/pwned")) << dir;
    EXPECT_FALSE(sb.Exists(c.dir + "/pwned"));
    EXPECT_FALSE(sb.Exists(c.volume + "/pwned"));
    EXPECT_EQ(victim, sb.ReadFile(kVictim).value_or("(absent)"));
    EXPECT_EQ(kHardVictimText, sb.ReadFile(kHardVictim).value_or("(absent)"));
    EXPECT_EQ(kVictimTree, sb.Tree(kVictimDir));
    EXPECT_NE(0, sb.SemaphoreValue());
    EXPECT_EQ(std::string::npos, r.err.find("sh: ")) << r.err;  // a shell ran a name's word

    const bool updated = c.record == "R:0";
    const bool group = std::find(c.args.begin(), c.args.end(), "-g") != c.args.end();
    if (updated) {
        EXPECT_EQ(1, sb.SemaphoreValue());
        EXPECT_EQ("new kernel", sb.BootFiles(2)["zImage"]);
        EXPECT_EQ("new loader\n", sb.BootFiles(1)["EFI/boot/VexaBootLoader.conf"]);
        if (group)
            EXPECT_FALSE(sb.Exists(c.volume + "/VexaUpgrade.tar.gz"));
        else if (decompress)
            EXPECT_EQ(tar, sb.ReadFile(c.volume + "/VexaUpgrade.tar").value_or("(absent)"));
        else
            EXPECT_EQ(files["hda1.tgz"].content,
                      sb.ReadFile(c.volume + "/VexaUpgrade.tar.gz").value_or("(absent)"));
        EXPECT_TRUE(group || IsPlainFile(sb, c.volume + "/checksum.vexa"));
        EXPECT_FALSE(sb.Exists(c.volume + "/vexab@ckup"));
    } else if (c.record.size() > 1 && c.record[0] == 'C') {
        EXPECT_EQ("old kernel", sb.BootFiles(2)["zImage"]);  // rolled back
    }
    if (c.recovered) {
        const Tree copy = Recovered(sb);
        EXPECT_EQ("new kernel", At(copy, "zImage"));
        for (const auto &[name, file] : c.hostile) {
            EXPECT_EQ(file.content, At(copy, name)) << Printable(name);
            const std::string line = Listable(name) ? " " + name + " " : ListLine(name);
            if (name.find('\n') == std::string::npos) {
                EXPECT_NE(std::string::npos, At(copy, "checksum.vexa").find(line)) << Printable(name);
            }
        }
        // A copy whose lines are real verifies.
        if (all_listable) {
            EXPECT_EQ(0, CheckRecoveryCopy(sb, updater)) << DescribeRun(sb, r);
        }
    }
    if (c.check) c.check(sb, r);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, ::testing::Range<size_t>(0, std::size(kCases)),
                         [](const auto &info) { return vexa::test::TestNameOf(kCases[info.param].what); });

}  // namespace
