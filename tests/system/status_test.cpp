/* updater-status on the states real runs leave: a new appliance, after a success, after a roll
 * back, after a kill during the install, with an update running, and with an update that starts
 * during a look. Each look's summary line, JSON (parsed with json-c) and exit status are checked,
 * and that it left no trace: no install-flag write, the progress file as it was, no mount left,
 * the partitions' bytes unchanged. */
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_folder.h"
#include "host_program.h"
#include "status_look.h"

using namespace vexa::sandbox;
using namespace vexa::test::status;

namespace {

class StatusTest : public vexa::test::SystemTest {};

using vexa::test::Shell;

TEST_F(StatusTest, NewAppliance)
{
    auto sb = Appliance();
    Look l = LookAt(*sb);
    EXPECT_EQ(l.summary, "updater-status: healthy") << l.text;
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(At(l.json.get(), "last_run"), nullptr);
    EXPECT_EQ(Str(l.json.get(), "boot_partition.filesystem"), "clean");
    EXPECT_EQ(Str(l.json.get(), "boot_partition.list"), "verifies");
    EXPECT_EQ(json_object_array_length(At(l.json.get(), "boot_partition.images")), 4u);  // and the list
    EXPECT_EQ(Str(l.json.get(), "backup.state"), "absent");
    EXPECT_EQ(Str(l.json.get(), "staged.archive"), "(null)");
    EXPECT_EQ(Str(l.json.get(), "recovery_copy.state"), "absent");

    // A backup an ending took out of use and did not finish removing: no reason for attention.
    sb->WriteFile("/volume1/vexab@ckup.retired/zImage", File("old kernel"));
    l = LookAt(*sb);
    EXPECT_EQ(l.summary, "updater-status: healthy") << l.text;
    EXPECT_EQ(Str(l.json.get(), "backup.retired_leftover"), "true");
    EXPECT_NE(l.text.find("vexab@ckup.retired: a backup that an ending took out of use"), std::string::npos) << l.text;

    // It cannot look: a bad option (with the usage text), or not root.
    RunResult bad = sb->Run({kStatus, "--jsn"});
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_NE(bad.err.find("usage: updater-status"), std::string::npos) << bad.err;
    RunResult user = sb->Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kStatus});
    EXPECT_EQ(user.exit_status, 2) << user.out << user.err;
    EXPECT_EQ(user.out, "");

    // Links planted in /tmp and hostile names on the volume are reported, never followed.
    sb->Symlink("/etc/shadow", "/tmp/update.progress");
    sb->Symlink("/dev/zero", "/volume1/VexaUpgrade.tar");
    sb->WriteFile("/volume1/vexab@ckup/zImage\n$(reboot)", File("x"));
    l = LookAt(*sb);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.summary, "updater-status: the staged system VexaUpgrade.tar does not verify: apply the update again");
    EXPECT_EQ(Str(l.json.get(), "staged.archive_type"), "link");
    EXPECT_EQ(Str(l.json.get(), "backup.state"), "incomplete");
    EXPECT_NE(l.text.find("zImage\\x0A$(reboot)"), std::string::npos) << l.text;
    EXPECT_NE(l.text.find("Note: /tmp/update.progress is a symbolic link: not the updater's, not believed"), std::string::npos) << l.text;
}

TEST_F(StatusTest, AfterASuccessAndAfterARollBack)
{
    auto sb = Appliance();
    RunResult r = vexa::test::RunUpdater(*sb, Patch(*sb, true), {});
    ASSERT_EQ(0, r.exit_status) << r.out << r.err;
    Look l = LookAt(*sb);  // the staged archive's access time unchanged among the rest
    EXPECT_EQ(l.summary, "updater-status: update staged for the next boot") << l.text;
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(Str(l.json.get(), "last_run.verdict"), "succeeded");
    EXPECT_EQ(Str(l.json.get(), "last_run.stage"), "R");
    EXPECT_EQ(Str(l.json.get(), "last_run.from_version"), "6.2.7321");
    EXPECT_EQ(Str(l.json.get(), "last_run.to_version"), "6.2.7400");
    EXPECT_EQ(Str(l.json.get(), "boot_partition.list"), "verifies");
    EXPECT_EQ(Str(l.json.get(), "backup.state"), "absent");
    EXPECT_EQ(Str(l.json.get(), "staged.archive"), "VexaUpgrade.tar");
    EXPECT_EQ(Str(l.json.get(), "staged.list"), "verifies");
    json_object *companions = At(l.json.get(), "staged.companions");
    ASSERT_EQ(json_object_array_length(companions), 1u);
    EXPECT_EQ(Str(json_object_array_get_idx(companions, 0), "name"), "VexaUpgradeIndexdb.txz");
    // the recovery copy on the system partition, which nothing has mounted now
    EXPECT_EQ(Str(l.json.get(), "recovery_copy.state"), "verifies") << l.text;

    // The same patch, now with a root archive that cannot be unpacked: rolled back.
    auto rb = Appliance();
    r = vexa::test::RunUpdater(*rb, Patch(*rb, false), {});
    ASSERT_EQ(26, r.exit_status) << r.out << r.err;
    l = LookAt(*rb);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.summary.rfind("updater-status: the last update failed (C 26): the new root file system could not be staged", 0), 0u) << l.text;
    EXPECT_EQ(Str(l.json.get(), "last_run.code"), "26");
    EXPECT_EQ(Str(l.json.get(), "last_run.advice"), "check the room and the health of the update volume, then apply the update again");
    EXPECT_EQ(Str(l.json.get(), "boot_partition.list"), "verifies");
    EXPECT_EQ(sb->BootFiles(2).count("zImage"), 1u);
    EXPECT_EQ(rb->BootFiles(2)["zImage"], "old kernel");
    EXPECT_EQ(Str(l.json.get(), "backup.state"), "absent");
    EXPECT_EQ(Str(l.json.get(), "staged.archive"), "(null)");
}

TEST_F(StatusTest, AfterAKillDuringTheInstall)
{
    auto sb = Appliance();
    ASSERT_TRUE(vexa::test::PutTracer(*sb)) << "build killtrace";
    const std::string updater = Patch(*sb, true);
    RunOptions o = vexa::test::busy::FromVolume();
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    RunResult killed = sb->Run({vexa::test::kSandboxTracer, "exec:cp:rd.gz", "--", updater}, o);
    ASSERT_NE(std::string::npos, killed.out.find("program status 137")) << killed.out << killed.err;

    // The dead run left the partition mounted, half installed, and a complete backup.
    Look l = LookAt(*sb);
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.summary, "updater-status: the boot partition does not verify and a complete backup is kept: apply the update again") << l.text;
    EXPECT_EQ(Str(l.json.get(), "last_run.verdict"), "no_verdict");
    EXPECT_EQ(Str(l.json.get(), "last_run.stage"), "P");
    EXPECT_EQ(Str(l.json.get(), "boot_partition.looked"), "true");
    EXPECT_EQ(Str(l.json.get(), "boot_partition.list"), "does_not_verify");
    EXPECT_EQ(Str(l.json.get(), "backup.state"), "complete");

    // The next run repairs it, and the look says so.
    RunResult r = vexa::test::RunUpdater(*sb, updater, {});
    ASSERT_EQ(0, r.exit_status) << r.out << r.err;
    l = LookAt(*sb);
    EXPECT_EQ(l.summary, "updater-status: update staged for the next boot") << l.text;
}

/* The prefix state of a recording in the middle of the install: the new images durable on the
 * boot partition, its list not yet. The install writes the backup's reference (the block that
 * holds its "token="), copies the images, flushes them and only then creates the list's copy
 * "checksum.vexa.new"; the state keeps every event up to the last flush of the partition before
 * that name's first write. Anchored on what the partition receives, so that neither a journal's
 * commit on the volume nor the check's own writes move it. 0 when the recording has no such point. */
size_t MidInstallState(const std::string &recording)
{
    std::ifstream events(recording + "/events");
    std::ifstream data(recording + "/data", std::ios::binary);
    auto holds = [&](unsigned long long offset, unsigned long long length, const std::string &text) {
        if (length == 0 || length > (1u << 20)) return false;
        std::string bytes(length, '\0');
        data.clear();
        data.seekg(static_cast<std::streamoff>(offset));
        data.read(bytes.data(), static_cast<std::streamsize>(length));
        return bytes.find(text) != std::string::npos;
    };
    bool ref_written = false;
    size_t index = 0, last_flush = 0;
    for (std::string line; std::getline(events, line); ++index) {
        std::istringstream f(line);
        std::string kind, disk;
        unsigned long long offset = 0, length = 0, data_offset = 0;
        f >> kind >> disk >> offset >> length >> data_offset;
        if (disk != "boot2") continue;
        if (kind == "F" && ref_written) {
            last_flush = index + 1;
        } else if (kind == "W" && !ref_written) {
            ref_written = holds(data_offset, length, "token=\"");
        } else if (kind == "W" && holds(data_offset, length, "checksum.vexa.new")) {
            return last_flush;
        }
    }
    return 0;
}

TEST_F(StatusTest, AfterAPowerCutDuringTheInstall)
{
    const vexa::test::HostFolder work("status-power-cut");
    ASSERT_FALSE(work.path.empty());
    const std::string recording = work.path + "/rec", kept = work.path + "/state";
    // The disks of one update recorded: both boot partitions, the volume, "/tmp" and "/var/log"
    // on disks of their own, so that the progress record and the update log are durable or not.
    auto recorded = [&](const std::string &rec) {
        Scenario s;
        s.version = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
                    "buildnumber=\"7321\"\n";
        s.vexainfo = std::string("unique=\"") + kUnique + "\"\n";
        s.boot2 = kOldImages;
        s.volumes = {Volume{"/volume1", 64, false, true, {}}, Volume{"/tmp", 16, false, true, {}},
                     Volume{"/var/log", 16, false, true, {}}};
        s.files["/usr/vexa/etc/ccc/cccinfo.conf"] = File("runccc=\"no\"\n");
        s.record = rec;
        return s;
    };
    {
        Sandbox sb(recorded(recording));
        std::string out;
        ASSERT_EQ(0, vexa::test::WriteOldBootList(sb, &out)) << out;
        const std::string updater = Patch(sb, true);
        sb.RecordFromHere();
        RunResult r = vexa::test::RunUpdater(sb, updater, {});
        sb.StopRecording();
        ASSERT_EQ(0, r.exit_status) << r.out << r.err;
    }
    const size_t state = MidInstallState(recording);
    ASSERT_GT(state, 0u);
    const vexa::test::HostRun rebuilt = vexa::test::RunHostProgram(
        {BinDir() + "/crashstates", recording, "--patch", kPatchDir, "--seed", "1", "--states", "1", "--state",
         std::to_string(state), "--keep", kept});
    ASSERT_NE(rebuilt.exit_status, 2) << rebuilt.out;

    // A fresh appliance of the same make, its disks as the power cut left them.
    Scenario fresh = recorded("");
    for (const char *disk : {"boot1", "boot2", "volume1", "tmp", "var-log"})
        fresh.images[disk] = kept + "/" + disk + ".img";
    Sandbox sb(fresh);
    Look l = LookAt(sb);
    printf("power cut after event %zu of the recording: %s\n", state, l.summary.c_str());
    EXPECT_EQ(l.status, 1) << l.text;
    EXPECT_EQ(Str(l.json.get(), "last_run.verdict"), "no_verdict") << l.text;
    EXPECT_EQ(Str(l.json.get(), "backup.state"), "complete") << l.text;
    // New images under the old list: the look tells that the partition cannot be trusted and
    // that the backup can restore it.
    EXPECT_EQ(Str(l.json.get(), "boot_partition.filesystem"), "clean") << l.text;
    EXPECT_NE(Str(l.json.get(), "boot_partition.list"), "verifies") << l.text;
    EXPECT_EQ(l.summary, "updater-status: the boot partition does not verify and a complete backup is kept: apply the update again") << l.text;
}

/* A write cut short by a power cut leaves inodes on a file system's orphan list, which the
 * kernel finishes at any mount, even a read-only one: such a partition is not mounted. */
TEST_F(StatusTest, APartitionWithAWriteCutShortIsLeftAsItIs)
{
    auto sb = Appliance();
    RunResult r = vexa::test::RunUpdater(*sb, Patch(*sb, true), {});
    ASSERT_EQ(0, r.exit_status) << r.out << r.err;
    std::string out;
    for (const char *partition : {"/dev/vexaboot2", "/dev/sda1"})
        ASSERT_EQ(0, Shell(*sb, std::string("/sbin/debugfs -w -R 'ssv last_orphan 12' ") + partition, &out)) << out;

    Look l = LookAt(*sb);  // the partitions' bytes unchanged among the rest
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.summary, "updater-status: the boot partition does not verify and no complete set exists anywhere") << l.text;
    EXPECT_EQ(Str(l.json.get(), "boot_partition.looked"), "false");
    EXPECT_NE(Str(l.json.get(), "boot_partition.not_looked_why").find("a write to it was cut short"), std::string::npos) << l.text;
    EXPECT_EQ(Str(l.json.get(), "recovery_copy.state"), "not_checked") << l.text;
    EXPECT_NE(Str(l.json.get(), "recovery_copy.why").find("a write to it was cut short"), std::string::npos) << l.text;

    // The next update repairs the boot partition before it writes it; the look then reads it.
    ASSERT_EQ(0, Shell(*sb, "/sbin/debugfs -w -R 'ssv last_orphan 0' /dev/sda1", &out)) << out;
    r = vexa::test::RunUpdater(*sb, Patch(*sb, true), {});
    ASSERT_EQ(0, r.exit_status) << r.out << r.err;
    l = LookAt(*sb);
    EXPECT_EQ(l.summary, "updater-status: update staged for the next boot") << l.text;
}

TEST_F(StatusTest, WithAnUpdateRunningAndOneStartedDuringALook)
{
    auto sb = Appliance();
    const std::string updater = Patch(*sb, true);
    RunOptions o = vexa::test::busy::FromVolume();

    // An update that holds the update lock, waiting for the boot device another user holds.
    Process holder = HoldBootSemaphore(*sb);
    Process update = sb->Start({updater}, o);
    ASSERT_TRUE(LockTableShows(*sb, "FLOCK", "WRITE", update.Pid()));
    Look l = LookAt(*sb);
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.summary.rfind("updater-status: an update is running (process " + std::to_string(update.Pid()) + ")", 0), 0u) << l.text;
    EXPECT_EQ(Str(l.json.get(), "update_running.pid"), std::to_string(update.Pid()));
    EXPECT_EQ(At(l.json.get(), "boot_partition"), nullptr);  // no partition is opened
    holder.Signal(SIGTERM);
    holder.Wait();
    ASSERT_EQ(0, update.Wait());

    // A look that waits for the boot device holds its share of the update lock: an update
    // started now takes the lock, waits for the look and then runs as always.
    holder = HoldBootSemaphore(*sb);
    Process look = sb->Start({kStatus, "--json"});
    ASSERT_TRUE(LockTableShows(*sb, "OFDLCK", "READ", -1)) << sb->ReadFile("/proc/locks").value_or("");
    Process second = sb->Start({updater}, o);
    ASSERT_TRUE(LockTableShows(*sb, "FLOCK", "WRITE", second.Pid()));
    ASSERT_TRUE(LockTableShows(*sb, "OFDLCK", "WRITE", -1, true)) << sb->ReadFile("/proc/locks").value_or("");
    EXPECT_TRUE(second.Running());
    holder.Signal(SIGTERM);
    holder.Wait();
    EXPECT_EQ(0, look.Wait());
    EXPECT_EQ(0, second.Wait());
    EXPECT_EQ(vexa::test::LastRecord(*sb), "R:0");
}

}  // namespace
