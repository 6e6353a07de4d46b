/* updater-status on the states where a look could mislead: records someone else planted, a
 * success whose staged system is gone or on another volume, backups an update would not keep or
 * would not restore from, a small update, a boot partition that is no ext2, a later call refused
 * at its command line, a checker that hangs, a list that names one file many times, a mount a
 * dead run left, a chroot, a file that grew. The states come from real runs; where the next
 * issue's records are needed (the backup's record, the boot partition's reference to it), the
 * scenario writes them as an updater that keeps them would. Every look is checked to leave no
 * trace (access times of the volume's files included). */
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "status_look.h"

using namespace vexa::sandbox;
using namespace vexa::test::status;
using vexa::test::Shell;

namespace {

class StatusTruthTest : public vexa::test::SystemTest {};

const char kToken[] = "0123456789abcdef0123456789abcdef";
const char kOtherToken[] = "fedcba9876543210fedcba9876543210";

/* Runs the update under the kill-point tool, killed at event; the appliance as the kill left it. */
void RunKilled(Sandbox &sb, const std::string &updater, const std::string &event)
{
    ASSERT_TRUE(vexa::test::PutTracer(sb)) << "build killtrace";
    RunOptions o = vexa::test::busy::FromVolume();
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    RunResult killed = sb.Run({vexa::test::kSandboxTracer, event, "--", updater}, o);
    ASSERT_NE(std::string::npos, killed.out.find("program status 137")) << killed.out << killed.err;
}

/* Killed before the staging: the new set on the partition, a complete backup, nothing staged. */
void KilledBeforeTheStaging(Sandbox &sb) { RunKilled(sb, Patch(sb, true), "exec:umount:/tmpRoot"); }
/* Killed during the install: the partition half written and left mounted, a complete backup. */
void KilledDuringTheInstall(Sandbox &sb) { RunKilled(sb, Patch(sb, true), "exec:cp:rd.gz"); }

/* Writes name on the boot partition, where a dead run left it mounted or through a mount made
 * for the write. */
void WriteOnBoot(Sandbox &sb, const std::string &name, const std::string &text)
{
    sb.WriteFile("/tmp/boot-file", File(text));
    std::string out;
    ASSERT_EQ(0, Shell(sb, "set -e; if grep -q ' /tmp/bootmnt ' /proc/mounts; then cp /tmp/boot-file '/tmp/bootmnt/" + name +
                               "'; else mkdir -p /.sandbox/prep; mount -t ext2 /dev/vexaboot2 /.sandbox/prep; "
                               "cp /tmp/boot-file '/.sandbox/prep/" + name + "'; umount /.sandbox/prep; fi; "
                               "rm /tmp/boot-file; sync",
                       &out))
        << out;
}

void WriteRef(Sandbox &sb, const std::string &token, const std::string &volume)
{
    WriteOnBoot(sb, "vexab@ckup.ref", "token=\"" + token + "\"\nvolume=\"" + volume + "\"\n");
}

/* The record an updater that keeps one writes into the backup folder: every image there with
 * its CRC and size as cksum prints them. */
void WriteRecord(Sandbox &sb, const std::string &folder, const std::string &token)
{
    std::string out;
    ASSERT_EQ(0, Shell(sb, "set -e; cd '" + folder + "'; { echo 'token=\"" + token + "\"'; "
                           "echo 'taken=\"2026/12/13 10:00:00\"'; echo 'system=\"6.2-7321\"'; "
                           "echo 'patch=\"6.2-7400\"'; echo 'update=\"full\"'; "
                           "for f in *; do [ \"$f\" = record ] && continue; set -- $(cksum \"$f\"); "
                           "echo \"image.$f=\\\"$1 $2\\\"\"; done; } > /tmp/record; mv /tmp/record record",
                       &out))
        << out;
}

TEST_F(StatusTruthTest, RecordsTheUpdaterWouldNotHaveWrittenAreNotBelieved)
{
    auto sb = Appliance();
    KilledBeforeTheStaging(*sb);
    // A success record, and the same one under another owner, with a second name, open to all.
    struct Planted {
        const char *how;
        const char *why;
    } planted[] = {
        {"chown 65534:65534 /tmp/update.progress", "is owned by user 65534, not by root"},
        {"ln /tmp/update.progress /tmp/second-name", "has 2 names"},
        {"chmod 0666 /tmp/update.progress", "may be written by other users (mode 0666)"},
    };
    for (const Planted &p : planted) {
        ASSERT_EQ(0, Shell(*sb, std::string("rm -f /tmp/update.progress /tmp/second-name; printf 'R:0:      ' > "
                                            "/tmp/update.progress; ") + p.how));
        Look l = LookAt(*sb);
        EXPECT_EQ(l.status, 1) << p.how << "\n" << l.text;
        EXPECT_EQ(l.summary, "updater-status: the last update ended without a verdict (killed, or a power cut)") << l.text;
        EXPECT_EQ(l["last_run.verdict"], "no_verdict") << p.how;
        EXPECT_EQ(l["progress"], "(null)") << p.how;
        EXPECT_EQ(l["not_believed.0.path"], "/tmp/update.progress") << p.how;
        EXPECT_EQ(l["not_believed.0.why"], p.why) << p.how;
    }

    // The message of a refusal: shown when the updater could have written it, and not when
    // another user owns it or it is larger than any message.
    auto refused = Appliance();
    Files other = PatchFiles(*refused, true);
    other["VERSION"] = File(std::regex_replace(vexa::test::busy::PatchVersion(), std::regex(kUnique), "vexa_x86_64_other"));
    RunResult r = vexa::test::RunUpdater(*refused, vexa::test::WriteFlashPatch(*refused, "/volume1/other", other), {});
    ASSERT_EQ(12, r.exit_status) << r.out << r.err;
    struct Message {
        const char *how;
        std::string shown;
    } messages[] = {
        {"printf 'extramsg=\"install 6.2-7300 first\"\\n' > /tmp/update.message", "install 6.2-7300 first"},
        {"printf 'extramsg=\"call 555 for help\"\\n' > /tmp/update.message; chown 65534 /tmp/update.message", "(null)"},
        {"head -c 100000 /dev/zero | tr '\\0' x > /tmp/update.message; printf '\\nextramsg=\"from a swollen file\"\\n' "
         ">> /tmp/update.message",
         "(null)"},
    };
    for (const Message &m : messages) {
        ASSERT_EQ(0, Shell(*refused, std::string("rm -f /tmp/update.message; ") + m.how));
        Look l = LookAt(*refused);
        EXPECT_EQ(l["last_run.code"], "12") << m.how;
        EXPECT_EQ(l["last_run.message"], m.shown) << m.how << "\n" << l.text;
        if (m.shown == "(null)") {
            EXPECT_EQ(l["not_believed.0.path"], "/tmp/update.message") << m.how;
        }
    }
}

TEST_F(StatusTruthTest, ASuccessIsHealthyOnlyWithTheSystemItStaged)
{
    auto sb = Appliance();
    RunResult r = vexa::test::RunUpdater(*sb, Patch(*sb, true), {});
    ASSERT_EQ(0, r.exit_status) << r.out << r.err;
    // A backup beside a success that verified the partition: its ending rules that out.
    ASSERT_EQ(0, Shell(*sb, "mkdir /volume1/vexab@ckup && echo old > /volume1/vexab@ckup/zImage"));
    Look l = LookAt(*sb);
    EXPECT_EQ(l.summary, "updater-status: update staged for the next boot") << l.text;
    EXPECT_TRUE(l.Says("Note: /volume1/vexab@ckup is there beside a success that verified the boot partition")) << l.text;

    // The staged archive removed before the restart: the next boot would pair new images with
    // the old system.
    ASSERT_EQ(0, Shell(*sb, "rm -r /volume1/vexab@ckup /volume1/VexaUpgrade.tar"));
    l = LookAt(*sb);
    EXPECT_EQ(l.status, 1) << l.text;
    EXPECT_EQ(l.summary, "updater-status: the last update succeeded, but the system it staged is not on /volume1") << l.text;
    EXPECT_NE(l["advice"].find("do not restart the appliance"), std::string::npos) << l.text;

    // An update on /volume2, looked at as if it were on /volume1.
    Scenario two = ApplianceScenario();
    two.volumes = {Volume{}, Volume{}};
    two.volumes[1].path = "/volume2";
    auto sb2 = Appliance(two);
    r = vexa::test::RunUpdater(*sb2, Patch(*sb2, true), {"-v", "/volume2"});
    ASSERT_EQ(0, r.exit_status) << r.out << r.err;
    // The boot partition's reference names the run's volume: the look finds it there.
    l = LookAt(*sb2);
    EXPECT_EQ(l.status, 0) << l.text;
    EXPECT_EQ(l.summary, "updater-status: update staged for the next boot on /volume2") << l.text;
    EXPECT_EQ(l["staged.volume"], "/volume2");
    // Without that reference (an updater that kept none) the look cannot tell where it went.
    ASSERT_EQ(0, Shell(*sb2, "mkdir -p /.sandbox/prep && mount -t ext2 /dev/vexaboot2 /.sandbox/prep && "
                             "rm /.sandbox/prep/vexab@ckup.ref && umount /.sandbox/prep"));
    l = LookAt(*sb2);
    EXPECT_EQ(l.status, 1) << l.text;
    EXPECT_EQ(l.summary, "updater-status: the last update succeeded, but the system it staged is not on /volume1") << l.text;
    l = LookAt(*sb2, {"-v", "/volume2"});
    EXPECT_EQ(l.status, 0) << l.text;
    EXPECT_EQ(l.summary, "updater-status: update staged for the next boot") << l.text;
}

TEST_F(StatusTruthTest, TheBackupIsCompleteOnlyAsAnUpdateWouldKeepIt)
{
    auto sb = Appliance();
    KilledDuringTheInstall(*sb);
    const char kNotWholeKept[] = "updater-status: the boot partition does not verify and a complete backup is kept: apply the update again";

    // The killed run's backup: its record vouches for it and the boot partition names it.
    Look l = LookAt(*sb);
    EXPECT_EQ(l.summary, kNotWholeKept) << l.text;
    EXPECT_EQ(l["backup.state"], "complete");
    EXPECT_EQ(l["backup.open"], "true") << l.text;
    EXPECT_EQ(l["backup.record.system"], "6.2-7321");
    EXPECT_TRUE(l.Says("kept for the next run: its roll back restores this set")) << l.text;

    // An older updater's backup: whole by its own list, with no record of what it was taken from.
    ASSERT_EQ(0, Shell(*sb, "rm /volume1/vexab@ckup/record"));
    l = LookAt(*sb);
    EXPECT_EQ(l.summary, kNotWholeKept) << l.text;
    EXPECT_EQ(l["backup.state"], "complete");
    EXPECT_EQ(l["backup.open"], "false");
    EXPECT_NE(l["backup.closed_why"].find("without a record of what it was taken from"), std::string::npos) << l.text;

    // A record as an updater that keeps one writes it, and the boot partition naming it: the
    // next run keeps it for its roll back.
    WriteRecord(*sb, "/volume1/vexab@ckup", kToken);
    WriteRef(*sb, kToken, "/volume1");
    l = LookAt(*sb);
    EXPECT_EQ(l.summary, kNotWholeKept) << l.text;
    EXPECT_EQ(l["backup.open"], "true") << l.text;
    EXPECT_EQ(l["backup.record.system"], "6.2-7321");
    EXPECT_EQ(l["boot_partition.backup_ref.token"], kToken);
    EXPECT_TRUE(l.Says("a backup of 6.2-7321's boot set, taken 2026/12/13 10:00:00 for the full update to 6.2-7400"))
        << l.text;
    EXPECT_TRUE(l.Says("kept for the next run: its roll back restores this set")) << l.text;
    EXPECT_NE(l["advice"].find("its roll back can restore the backup"), std::string::npos) << l.text;

    // A later run wrote the partition, or kept no backup: closed, and said so.
    struct Closed {
        const char *token, *volume, *why;
    } closed[] = {
        {kOtherToken, "/volume1", "a later run wrote the boot partition since it was taken"},
        {kToken, "", "the last run that wrote the boot partition kept no backup (a group update)"},
    };
    for (const Closed &c : closed) {
        WriteRef(*sb, c.token, c.volume);
        l = LookAt(*sb);
        EXPECT_EQ(l["backup.open"], "false") << c.why;
        EXPECT_EQ(l["backup.closed_why"], c.why);
        EXPECT_TRUE(l.Says(std::string("closed: no roll back restores from it (") + c.why + ")")) << l.text;
        EXPECT_EQ(l.summary, kNotWholeKept) << l.text;
    }
    WriteRef(*sb, kToken, "/volume1");

    // An image that does not match its record: no complete set anywhere.
    ASSERT_EQ(0, Shell(*sb, "cp /volume1/vexab@ckup/record /tmp/record.good; "
                            "sed -i 's/^image.zImage=\"[0-9]*/image.zImage=\"1/' /volume1/vexab@ckup/record"));
    l = LookAt(*sb);
    EXPECT_EQ(l["backup.state"], "incomplete") << l.text;
    EXPECT_EQ(l["backup.missing.0"], "zImage (does not match its record)") << l.text;
    EXPECT_EQ(l.summary, "updater-status: the boot partition does not verify and no complete set exists anywhere");
    ASSERT_EQ(0, Shell(*sb, "mv /tmp/record.good /volume1/vexab@ckup/record"));

    // A whole backup that another user owns: the next update removes it, so the advice keeps it.
    ASSERT_EQ(0, Shell(*sb, "chown -R 1000:1000 /volume1/vexab@ckup"));
    l = LookAt(*sb);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l["backup.state"], "not_roots") << l.text;
    EXPECT_EQ(l.summary, "updater-status: the boot partition does not verify and the only complete set is in a backup "
                         "that root does not own, which the next update removes") << l.text;
    EXPECT_NE(l["advice"].find("copy /volume1/vexab@ckup elsewhere first"), std::string::npos) << l.text;
    EXPECT_EQ(l["advice"].find("apply the"), l["advice"].find("apply the update again, which writes")) << l.text;

    // A closed set kept aside for a person is a complete set too.
    ASSERT_EQ(0, Shell(*sb, "chown -R 0:0 /volume1/vexab@ckup; mv /volume1/vexab@ckup /volume1/vexab@ckup.kept"));
    l = LookAt(*sb);
    EXPECT_EQ(l["backup.state"], "absent");
    EXPECT_EQ(l["backup.kept.state"], "complete") << l.text;
    EXPECT_EQ(l.summary, "updater-status: the boot partition does not verify and a complete set is kept in "
                         "vexab@ckup.kept: apply the update again") << l.text;
}

TEST_F(StatusTruthTest, ASmallUpdateThatSucceededIsInstalled)
{
    auto sb = Appliance();
    RunResult r = vexa::test::RunUpdater(*sb, Patch(*sb, true), {"-r", "/volume1"});
    ASSERT_EQ(0, r.exit_status) << r.out << r.err;
    EXPECT_EQ(sb->BootFiles(2)["zImage"], "new kernel");
    Look l = LookAt(*sb);
    EXPECT_EQ(l.status, 0) << l.text;
    EXPECT_EQ(l.summary, "updater-status: a small update is installed; the boot partition's list is older than its images")
        << l.text;
    EXPECT_EQ(l["last_run.kind"], "small_or_group");
    EXPECT_EQ(l["boot_partition.list"], "does_not_verify");
    EXPECT_EQ(l["boot_partition.whole_set"], "true");
}

TEST_F(StatusTruthTest, ABootPartitionThatIsNoExt2IsDamagedAndTheBackupConsidered)
{
    const std::string kNoMagic = "umount /tmp/bootmnt 2>/dev/null; printf '\\0\\0' | dd of=/dev/vexaboot2 bs=1 seek=1080 "
                                 "conv=notrunc 2>/dev/null; sync";
    auto sb = Appliance();
    KilledDuringTheInstall(*sb);
    ASSERT_EQ(0, Shell(*sb, kNoMagic));
    Look l = LookAt(*sb);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.summary, "updater-status: the boot partition cannot be read and a complete backup is kept: apply the update again")
        << l.text;
    EXPECT_EQ(l["boot_partition.damaged"], "true");
    EXPECT_NE(l["boot_partition.fsck_exit"], "(null)") << l.text;  // the checker looked for a backup superblock
    EXPECT_NE(l["advice"].find("do not restart the appliance"), std::string::npos) << l.text;

    auto fresh = Appliance();
    ASSERT_EQ(0, Shell(*fresh, kNoMagic));
    l = LookAt(*fresh);
    EXPECT_EQ(l.summary, "updater-status: the boot partition cannot be read and no complete set exists anywhere") << l.text;
}

TEST_F(StatusTruthTest, ALaterCallRefusedAtItsCommandLineIsNotTheLastUpdatesVerdict)
{
    auto sb = Appliance();
    KilledBeforeTheStaging(*sb);
    RunResult bad = sb->Run({kPatchDir + "/upd@te", "--bogus"}, vexa::test::busy::FromVolume());
    ASSERT_EQ(255, bad.exit_status) << bad.out << bad.err;
    ASSERT_EQ(vexa::test::LastRecord(*sb), "A:-21");
    Look l = LookAt(*sb);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.summary, "updater-status: the last update ended without a verdict (killed, or a power cut)") << l.text;
    EXPECT_EQ(l["last_run.verdict"], "no_verdict");
    EXPECT_EQ(l["last_run.from_version"], "6.2.7321");
    EXPECT_TRUE(l.Says("was refused at its command line (A 21): it changed nothing")) << l.text;
}

TEST_F(StatusTruthTest, AHangingCheckerIsGivenUpAtItsBound)
{
    Scenario s = ApplianceScenario();
    s.files["/sbin/e2fsck"] = File("#!/bin/sh\nexec sleep 1000\n", 0755);
    auto sb = Appliance(s);
    RunOptions bounded;
    bounded.timeout = std::chrono::seconds(120);
    Look l = LookAt(*sb, {}, bounded);
    EXPECT_EQ(l.status, 0) << l.text;
    EXPECT_EQ(l.summary, "updater-status: healthy") << l.text;
    EXPECT_EQ(l["boot_partition.filesystem_why"], "/sbin/e2fsck did not finish within 20 s") << l.text;
    EXPECT_EQ(l["boot_partition.list"], "verifies");
}

/* The trace of a look's system calls (where strace is there), one call per line. */
std::string TracedLook(Sandbox &sb, const std::string &calls)
{
    std::vector<std::string> args = {"/usr/bin/strace", "-f", "-qq", "-y", "-e", "trace=" + calls, "-o", "/tmp/look.trace",
                                     kStatus, "--json"};
    RunResult r = sb.Run(args);
    EXPECT_LE(r.exit_status, 1) << r.out << r.err;
    std::string trace = vexa::test::JoinedTrace(sb.ReadFile("/tmp/look.trace").value_or(""));
    sb.Remove("/tmp/look.trace");
    return trace;
}

TEST_F(StatusTruthTest, AFileThatAListNamesManyTimesIsReadOnce)
{
    if (!vexa::test::Traced()) GTEST_SKIP() << "no /usr/bin/strace";
    auto sb = Appliance();
    const size_t kSize = 8 << 20;
    std::string out;
    ASSERT_EQ(0, Shell(*sb, "set -e; head -c " + std::to_string(kSize) + " /dev/urandom > /volume1/VexaUpgrade.tar; "
                            "/.sandbox/bin/patchtool checksum /volume1 VexaUpgrade.tar; "
                            "line=$(head -n 1 /volume1/checksum.vexa); "
                            "printf '%s\\n%s\\n%s\\n%s\\n' \"$line\" \"$line\" \"$line\" \"$line\" > /volume1/checksum.vexa",
                       &out))
        << out;
    const std::string trace = TracedLook(*sb, "read");
    size_t bytes = 0;
    static const std::regex read_of_archive(R"re(read\([0-9]+<[^>]*VexaUpgrade\.tar>,.*= ([0-9]+)$)re");
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, read_of_archive)) bytes += std::stoul(m[1]);
    }
    EXPECT_GE(bytes, kSize);
    EXPECT_LT(bytes, kSize + 4096) << "the archive was read more than once";
    Look l = LookAt(*sb);
    EXPECT_EQ(l["staged.list"], "verifies") << l.text;
}

TEST_F(StatusTruthTest, AMountADeadRunLeftIsReadThroughACopyGoneBeforeTheSemaphore)
{
    if (!vexa::test::Traced()) GTEST_SKIP() << "no /usr/bin/strace";
    auto sb = Appliance();
    KilledDuringTheInstall(*sb);
    const std::string trace = TracedLook(*sb, "unshare,open_tree,openat,close,semop,semtimedop");
    EXPECT_EQ(std::string::npos, trace.find("unshare(")) << "a mount namespace of its own:\n" << trace;
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The copy of the mount at /tmp/bootmnt, and its root opened from it; both closed before
    // the semaphore goes back.
    static const std::regex copy(R"re(open_tree\(AT_FDCWD[^,]*, "/tmp/bootmnt",.*= ([0-9]+))re");
    size_t at = 0;
    std::smatch m;
    while (at < lines.size() && !std::regex_search(lines[at], m, copy)) ++at;
    ASSERT_LT(at, lines.size()) << trace;
    const std::string fd = m[1];
    const std::regex root("openat\\(" + fd + "<[^>]*>, \"\\.\",.*= ([0-9]+)");
    std::vector<std::string> fds = {fd};
    for (size_t i = at; i < lines.size(); ++i)
        if (std::regex_search(lines[i], m, root)) fds.push_back(m[1]);
    ASSERT_EQ(fds.size(), 2u) << trace;
    size_t given_back = at;
    while (given_back < lines.size() && lines[given_back].find("sem_op=1") == std::string::npos) ++given_back;
    ASSERT_LT(given_back, lines.size()) << trace;
    for (const std::string &f : fds) {
        size_t closed = at;
        while (closed < lines.size() && lines[closed].find("close(" + f + "<") == std::string::npos) ++closed;
        EXPECT_LT(closed, given_back) << "descriptor " << f << " into the copy lasts past the semaphore:\n" << trace;
    }
}

TEST_F(StatusTruthTest, AChrootWhoseRootIsAPlainFolderIsLookedAtAsAnyOther)
{
    auto sb = Appliance();
    RunResult r = vexa::test::RunUpdater(*sb, Patch(*sb, true), {});
    ASSERT_EQ(0, r.exit_status) << r.out << r.err;
    // /jail is a folder of the appliance's root, no mount point; what a look needs is bound in.
    std::string out;
    ASSERT_EQ(0, Shell(*sb, "set -e; mkdir -p /jail; cd /jail; mkdir -p usr proc dev run tmp var/log volume1 .sandbox/bin etc.defaults;"
                            "for l in bin sbin lib lib64; do ln -s usr/$l $l; done; mount --rbind /usr usr; "
                            "mount -t proc proc proc; mount --rbind /dev dev; mount --bind /run run; mount --bind /tmp tmp; "
                            "mount --bind /var/log var/log; mount --bind /volume1 volume1; mount --bind /etc.defaults etc.defaults; "
                            "cp /.sandbox/bin/updater-status .sandbox/bin/",
                       &out))
        << out;
    r = sb->Run({"/usr/sbin/chroot", "/jail", kStatus, "--json"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    Json json(json_tokener_parse(r.out.c_str()));
    ASSERT_TRUE(json) << r.out;
    EXPECT_EQ(Str(json.get(), "summary"), "update staged for the next boot") << r.out;
    EXPECT_EQ(Str(json.get(), "boot_partition.looked"), "true") << r.out;
    EXPECT_EQ(Str(json.get(), "boot_partition.list"), "verifies") << r.out;
}

TEST_F(StatusTruthTest, AFileLongerThanItsLineIsSaidToBeLonger)
{
    auto sb = Appliance();
    RunResult r = vexa::test::RunUpdater(*sb, Patch(*sb, true), {});
    ASSERT_EQ(0, r.exit_status) << r.out << r.err;
    // Twice its size: past any offset its line records.
    ASSERT_EQ(0, Shell(*sb, "f=/volume1/VexaUpgrade.tar; head -c $(stat -c %s $f) /dev/zero >> $f"));
    Look l = LookAt(*sb);
    EXPECT_EQ(l["staged.not_verified.0.name"], "VexaUpgrade.tar") << l.text;
    EXPECT_EQ(l["staged.not_verified.0.why"], "longer than its line says") << l.text;
}

}  // namespace
