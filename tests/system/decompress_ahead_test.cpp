/* The root archive decompresses while the boot partition rests before its verification, where the
 * staging would decompress it: everything a user sees keeps its order and values (progress
 * records, the staged archive and its list, exit status, the files each ending leaves); only
 * the decompressor starts earlier. Time is never measured here (bench/update_bench.sh does). */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "flash_patch.h"
#include "system_test.h"
#include "vexa_checksum.h"

using namespace vexa::sandbox;
using vexa::test::LastRecord;
using vexa::test::RunUpdater;
using vexa::test::Traced;

namespace {

class DecompressAheadTest : public vexa::test::SystemTest {};

using Tree = std::map<std::string, std::string>;

const char kUnique[] = "vexa_x86_64_qa310p";
const std::string kPatchDir = "/volume1/upd@te";
const char kPartial[] = ".VexaUpgrade.tar.part";
constexpr std::chrono::seconds kTimeout{300};

const Tree kOldImages = {{"zImage", "old kernel"}, {"rd.gz", "old ramdisk"}, {"grub_cksum.vexa", "old grub sums"}};

/* A decompressor that takes 4 s before it does its work. */
const char kSlowXz[] =
    "#!/bin/sh\n"
    "sleep 4\n"
    "exec /.sandbox/real/xz \"$@\"\n";
/* One that never ends by itself: it says it runs and waits at a gate no one opens. */
const char kEndlessXz[] =
    "#!/bin/sh\n"
    "echo $$ > /tmp/xz.started\n"
    "read x < /tmp/xz.gate\n";

/* A QA310+ whose boot partition holds the old images with their list and whose factory
 * partition has an older GRUB than the patch's; xz is the decompressor given. */
Scenario Appliance(const char *xz)
{
    Scenario s = vexa::test::OldQa310Scenario(kUnique);
    s.copies["/.sandbox/real/xz"] = "/usr/bin/xz";
    s.files["/usr/bin/xz"] = File(xz, 0755);
    s.volumes.push_back(Volume{"/volume2", 8, false, false, {}});
    return s;
}

/* The xz archive of a small root and the tar it unpacks to (made by the real xz). */
std::pair<std::string, std::string> RootArchive(Sandbox &sb)
{
    return vexa::test::SmallRootArchive(sb, "/.sandbox/real/xz");
}

Files PatchFiles(int sizes, const std::string &archive) { return vexa::test::SizedPatchFiles(kUnique, sizes, archive); }

/* The patch with its list; standins are the recording programs it brings. */
std::string WritePatch(Sandbox &sb, const Files &files, std::vector<std::string> standins = {})
{
    PatchFolder p;
    p.files = files;
    p.standins = {"uboot_do_upd.sh"};
    p.standins.insert(p.standins.end(), standins.begin(), standins.end());
    p.checksum = true;
    return sb.WritePatch(kPatchDir, p);
}

/* The patch's list without the lines that mention part. */
void DropListLines(Sandbox &sb, const std::string &part)
{
    const std::string path = kPatchDir + "/checksum.vexa";
    std::istringstream in(sb.ReadFile(path).value_or(""));
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.find(part) == std::string::npos) kept += line + "\n";
    sb.WriteFile(path, File(kept));
}

bool Logged(Sandbox &sb, const std::string &part)
{
    for (const std::string &m : sb.LogMessages())
        if (m.find(part) != std::string::npos) return true;
    return false;
}

/* The progress records and the decompressor's start ("xz"), in the order a traced run made them;
 * a record that repeats the record before is counted once. */
std::vector<std::string> RecordsAndStart(Sandbox &sb)
{
    static const std::regex record(R"re(write(?:64)?\([0-9]+</tmp/update\.progress[^>]*>, "([A-Z]:-?[0-9]+):)re");
    static const std::regex start(R"re(execve\("/usr/bin/xz", .*\) = 0)re");
    std::vector<std::string> events;
    std::string last_record;
    std::istringstream in(vexa::test::TraceText(sb));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, record)) {
            if (m[1] != last_record) events.push_back(m[1]);
            last_record = m[1];
        } else if (std::regex_search(line, start)) {
            events.push_back("xz");
        }
    }
    return events;
}

/* events without the C records the decompression's poll writes between C:0 and C:70. */
std::vector<std::string> WithoutPollRecords(std::vector<std::string> events)
{
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const std::string &e) {
                                    return e.rfind("C:", 0) == 0 && e != "C:0" && e != "C:70" && e != "C:100" &&
                                           e[2] != '-';
                                }),
                 events.end());
    return events;
}

const std::vector<std::string> kFlashRecords = {"A:10", "P:0", "P:10", "P:30", "P:40", "P:60"};
const std::vector<std::string> kAfterRest = {"P:70", "P:80", "P:100", "C:0"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(DecompressAheadTest, TheArchiveDecompressesDuringTheRestWhereTheStagingWouldDecompressIt)
{
    if (!Traced()) GTEST_SKIP() << "needs /usr/bin/strace";
    enum class Staged { kTar, kTarGz, kNone };
    const std::vector<std::string> decompressed = {"C:70", "C:100", "R:0"};
    struct Case {
        const char *what;
        std::vector<std::string> options;
        int sizes;
        bool no_flash;
        int status;
        Staged staged;
        std::vector<std::string> events;  // records and the decompressor's start, in order
    } cases[] = {
        {"forced with -x", {"-x"}, 1000, false, 0, Staged::kTar,
         Join({kFlashRecords, {"xz"}, kAfterRest, decompressed})},
        {"room for the payload", {}, 1000, false, 0, Staged::kTar,
         Join({kFlashRecords, {"xz"}, kAfterRest, decompressed})},
        // no rest: the staging decompresses at its step, as before
        {"noflashupdate", {"-x"}, 1000, true, 0, Staged::kTar, {"C:0", "xz", "C:70", "C:100", "R:0"}},
        // less room than the rule asks for: no start ahead; the staging decompresses at its step
        {"forced into a volume without the room", {"-x", "-v", "/volume2"}, 1000, false, 0, Staged::kTar,
         Join({kFlashRecords, kAfterRest, {"xz"}, decompressed})},
        {"moved: the sizes add up to 0", {}, 0, false, 0, Staged::kTarGz,
         Join({kFlashRecords, kAfterRest, {"C:70", "C:100", "R:0"}})},
        {"group update", {"-g"}, 1000, false, 0, Staged::kNone,
         Join({kFlashRecords, kAfterRest, {"C:100", "R:0"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb(Appliance(kSlowXz));
        const auto [archive, tar] = RootArchive(sb);
        Files files = PatchFiles(c.sizes, archive);
        if (c.no_flash) files["noflashupdate"] = "";
        const std::string updater = WritePatch(sb, files);
        const std::string volume = c.options.size() == 3 ? c.options[2] : "/volume1";

        vexa::sandbox::RunOptions o;
        o.cwd = "/volume1";
        o.timeout = kTimeout;
        o.env = {"ASAN_OPTIONS=detect_leaks=0"};
        std::vector<std::string> args = vexa::test::TracerArgs("pwrite64,write,execve");
        args.push_back(updater);
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = sb.Run(args, o);
        EXPECT_EQ(c.status, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ(c.events, WithoutPollRecords(RecordsAndStart(sb)));

        EXPECT_FALSE(sb.Exists(volume + "/" + kPartial));
        switch (c.staged) {
        case Staged::kTar:
            EXPECT_EQ(tar, sb.ReadFile(volume + "/VexaUpgrade.tar").value_or("(absent)"));
            EXPECT_FALSE(sb.Exists(volume + "/VexaUpgrade.tar.gz"));
            break;
        case Staged::kTarGz:
            EXPECT_EQ(archive, sb.ReadFile(volume + "/VexaUpgrade.tar.gz").value_or("(absent)"));
            EXPECT_FALSE(sb.Exists(volume + "/VexaUpgrade.tar"));
            break;
        case Staged::kNone:
            EXPECT_FALSE(sb.Exists(volume + "/VexaUpgrade.tar") || sb.Exists(volume + "/VexaUpgrade.tar.gz"));
            EXPECT_FALSE(sb.Exists(volume + "/checksum.vexa"));
            break;
        }
        if (c.staged != Staged::kNone) {
            const std::string list = sb.ReadFile(volume + "/checksum.vexa").value_or("");
            EXPECT_NE(std::string::npos,
                      list.find(c.staged == Staged::kTar ? " VexaUpgrade.tar " : " VexaUpgrade.tar.gz "))
                << list;
            EXPECT_EQ(0, sb.RunFunction([volume] { return VEXAChecksumVerify(volume.c_str(), 0) == 0 ? 0 : 1; }));
            EXPECT_EQ("index", sb.ReadFile(volume + "/VexaUpgradeIndexdb.txz").value_or("(absent)"));
        }
        // Every hold of the boot device given back (a patch without flash takes none).
        EXPECT_TRUE(std::regex_match(sb.InstallFlagWrites(), std::regex(c.no_flash ? "" : "(10)+")))
            << sb.InstallFlagWrites();
        if (!c.no_flash) {
            EXPECT_EQ(1, sb.SemaphoreValue());
        }
    }
}

/* Every ending that comes while the decompression runs, before the archive takes its name,
 * ends the decompressor and leaves nothing on the volume that the run made; a failed
 * decompression still ends at the staging step. */
TEST_F(DecompressAheadTest, EndingsBeforeTheArchiveTakesItsNameLeaveNothingOfTheRun)
{
    struct Case {
        const char *what;
        const char *xz;
        int status;
        std::string record;
        std::string logged;
        std::function<void(Scenario &)> appliance;
        std::function<void(Sandbox &, Files &)> patch;  // before the patch is written
        std::function<void(Sandbox &)> after;           // after it is written
        std::vector<std::string> standins = {};
    } cases[] = {
        {"verification failing five times", kEndlessXz, 21, "P:-21", "failed to verify images, retry 4", {}, {},
         // the image changes after its list line was written: no install can verify
         [](Sandbox &sb) { sb.WriteFile(kPatchDir + "/zImage", File("new kernel, changed")); }},
        {"factory partition update failing", kEndlessXz, 21, "P:-21", "fail to upgrade factory partition", {}, {},
         [](Sandbox &sb) { DropListLines(sb, "VexaBootLoader.conf"); }},
        {"firmware upgrade failing", kEndlessXz, 21, "P:-21", "fail to upgrade BIOS",
         [](Scenario &s) {
             s.hw_version = "QA410+\n";
             s.files["/lib/modules/phy_alloc_0803_x64.ko"] = File("module");
             s.exit_codes["H2OFFT-Lx64"] = 1;
         },
         [](Sandbox &, Files &f) {
             f["bios.ROM"] = "image";
             f["platform.ini"] = "[settings]\n";
         },
         {}, {"H2OFFT-Lx64"}},
        {"recovery copy failing on a dual-head system", kEndlessXz, 61, "C:-61", "Failed to backup image",
         [](Scenario &s) { *s.vexainfo += "support_dual_head=\"yes\"\n"; }, {},
         [](Sandbox &sb) { DropListLines(sb, "uboot_do_upd.sh"); }},
        {"decompression failing", kSlowXz, 26, "C:-26", "Fail to move/extract hda1 and packages!!", {},
         [](Sandbox &, Files &f) { f["hda1.tgz"] = "not an xz stream"; }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s = Appliance(c.xz);
        if (c.appliance) c.appliance(s);
        Sandbox sb(s);
        ASSERT_EQ(0, sb.Run({"/usr/bin/mkfifo", "/tmp/xz.gate"}).exit_status);
        Files files = PatchFiles(1000, RootArchive(sb).first);
        if (c.patch) c.patch(sb, files);
        const std::string updater = WritePatch(sb, files, c.standins);
        if (c.after) c.after(sb);
        const std::vector<std::string> before = sb.List("/volume1");

        RunResult r = RunUpdater(sb, updater, {}, false, kTimeout);
        EXPECT_EQ(c.status, r.exit_status) << DescribeRun(sb, r);
        EXPECT_EQ(c.record, LastRecord(sb));
        EXPECT_TRUE(Logged(sb, c.logged)) << DescribeRun(sb, r);
        EXPECT_EQ(before, sb.List("/volume1"));
        EXPECT_EQ(kOldImages, [&] {
            Tree t = vexa::test::BootImages(sb);
            t.erase("checksum.vexa");
            return t;
        }());
        EXPECT_EQ(1, sb.SemaphoreValue());
        if (c.xz == kEndlessXz) {
            // It was started during the rest, and is gone: no reader waits at its gate.
            EXPECT_TRUE(sb.Exists("/tmp/xz.started"));
            EXPECT_EQ(0, sb.RunFunction([] {
                const int fd = open("/tmp/xz.gate", O_WRONLY | O_NONBLOCK);
                if (fd >= 0) close(fd);
                return fd < 0 && errno == ENXIO ? 0 : 1;
            }));
        }
    }
}

}  // namespace
