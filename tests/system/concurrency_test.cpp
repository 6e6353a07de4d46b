/* Other users of the boot device and of the update's files at the same time as an update: a
 * process that holds the boot semaphore and a second updater started at the same moment. Who is inside the boot partition is recorded by a witness
 * laid over every program the updater runs there ("/bin/cp", "/bin/rm", ...): at each call it
 * notes the boot semaphore's value and the process that took it. Nothing here waits a guessed
 * time: each step waits for a state it can see (a pipe, the semaphore's waiters, a process's
 * end). */
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "busy_appliance.h"
#include "flash_patch.h"
#include "system_test.h"
#include "vexa_boot.h"
#include "vexa_checksum.h"

using namespace vexa::sandbox;
using namespace vexa::test::busy;

namespace {

class ConcurrencyTest : public vexa::test::SystemTest {};

const char kMount[] = "/tmp/bootmnt";
const char kWitness[] = "/.sandbox/witness";

/* One call recorded by the witness. */
struct WitnessCall {
    pid_t updater = 0;
    int sem_value = -1;
    pid_t sem_pid = -1;
    std::string mounted, command;
    bool OnBootPartition() const { return command.find(kMount) != std::string::npos; }
    bool ChecksBootPartition() const { return command.rfind("e2fsck ", 0) == 0; }
};

std::vector<WitnessCall> WitnessCalls(Sandbox &sb)
{
    std::vector<WitnessCall> calls;
    std::istringstream in(sb.ReadFile(kWitness).value_or(""));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        WitnessCall c;
        std::string updater, value, pid;
        if (!std::getline(fields, updater, '\t') || !std::getline(fields, value, '\t') ||
            !std::getline(fields, pid, '\t') || !std::getline(fields, c.mounted, '\t') ||
            !std::getline(fields, c.command)) {
            ADD_FAILURE() << "witness line: " << line;
            continue;
        }
        c.updater = std::stoi(updater);
        c.sem_value = std::stoi(value);
        c.sem_pid = std::stoi(pid);
        calls.push_back(c);
    }
    return calls;
}

/* Every call on the boot partition ran while its own updater held the boot semaphore and had
 * the partition mounted; every check of it, while that updater held the semaphore and had it
 * unmounted. Returns how many calls there were, checks included; each updater checked once. */
size_t ExpectInsideOnlyUnderTheLock(const std::vector<WitnessCall> &calls)
{
    size_t inside = 0;
    std::map<pid_t, int> checks;
    for (const WitnessCall &c : calls) {
        const bool check = c.ChecksBootPartition();
        if (check) ++checks[c.updater];
        if (!check && !c.OnBootPartition()) continue;
        ++inside;
        EXPECT_EQ(0, c.sem_value) << c.command;
        EXPECT_EQ(c.updater, c.sem_pid) << "run by updater " << c.updater << ": " << c.command;
        EXPECT_EQ(check ? "-" : "/dev/vexaboot2", c.mounted) << c.command;
    }
    for (const WitnessCall &c : calls) {
        if (c.updater != 0) {
            EXPECT_EQ(1, checks[c.updater]) << "checks by updater " << c.updater;
        }
    }
    return inside;
}

/* The boot partition verifies against its own list, which names every new image. */
void ExpectVerifiedImages(Sandbox &sb, const std::string &tag)
{
    const Tree boot = vexa::test::BootImages(sb);
    std::string held;
    for (const auto &[name, text] : boot) held += " " + name + "=[" + Printable(text) + "]";
    SCOPED_TRACE("boot partition:" + held);
    for (const auto &[name, text] : Images(tag)) {
        if (name == "VERSION") continue;
        ASSERT_TRUE(boot.count(name)) << name;
        EXPECT_EQ(text.content, boot.at(name)) << name;
        EXPECT_NE(std::string::npos, boot.count("checksum.vexa") ? boot.at("checksum.vexa").find(name)
                                                                 : std::string::npos)
            << name;
    }
    EXPECT_EQ(0, sb.RunFunction([] {
        const char *peek = "/.sandbox/peek-boot";
        mkdir(peek, 0700);
        if (mount("/dev/vexaboot2", peek, "ext2", MS_RDONLY, nullptr) != 0) return 2;
        const int r = VEXAChecksumCheck(peek);
        umount(peek);
        return r == 0 ? 0 : 1;
    }));
}

/* Every unlock was paired with one lock and the semaphore is free. */
void ExpectBootDeviceFree(Sandbox &sb, const std::string &before = "")
{
    EXPECT_EQ(1, sb.SemaphoreValue());
    const std::string flags = sb.InstallFlagWrites();
    EXPECT_TRUE(std::regex_match(flags, std::regex(before + "(10)+"))) << flags;
}

std::string Log(Sandbox &sb)
{
    std::string text;
    for (const std::string &m : sb.LogMessages()) text += m + "\n";
    return text;
}

/* Waits until done() holds, checking it again whenever the appliance may have moved on; the
 * log is drained meanwhile through busy. Fails after a long guard so that a hang shows. */
bool WaitUntil(Process &busy, const std::function<bool()> &done)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > guard) return false;
        busy.Running();  // drains the appliance's log
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/* Processes waiting for the boot semaphore. */
int SemaphoreWaiters(Sandbox &sb)
{
    return sb.RunFunction([] {
        const int id = semget(VEXA_BOOT_SEM_KEY, 0, 0);
        return id < 0 ? 0 : semctl(id, 0, GETNCNT);
    });
}

/* The system call pid is blocked in (from /proc/PID/syscall), or -1 while it runs. */
long BlockedSyscall(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    return in >> nr ? nr : -1;
}

int RawSemop(short op)
{
    int id = 0;
    if (!VEXABootSemGet(&id)) return 1;
    struct sembuf b = {0, op, SEM_UNDO};
    return semop(id, &b, 1) == 0 ? 0 : 1;
}

/* A file's bytes, read and closed at once ("" when missing). */
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void AppendWitness(const std::string &line)
{
    std::ofstream(kWitness, std::ios::app) << line << "\n";
}

/* Writes a line to the FIFO at path inside the appliance, letting go whoever waits on it;
 * 0 when sent. */
int Release(Sandbox &sb, const char *path)
{
    return sb.RunFunction([path] {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        const bool sent = fd >= 0 && write(fd, "go\n", 3) == 3;
        if (fd >= 0) close(fd);
        return sent ? 0 : 1;
    });
}

struct HolderCase {
    const char *what;
    std::function<int()> take, give;
    bool mounts;          // the holder has the partition mounted at "/tmp/bootmnt"
    std::string flags;    // its own install-flag writes
};

TEST_F(ConcurrencyTest, UpdaterWaitsForAnotherHolderOfTheBootDeviceThenWorks)
{
    const HolderCase cases[] = {
        {"the library's unlock, with its mount", VEXABootUnlock, VEXABootLock, true, "10"},
        {"a bare semop on the boot semaphore", [] { return RawSemop(-1); }, [] { return RawSemop(1); },
         false, ""},
    };
    for (const HolderCase &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb(Appliance(true));
        const std::string updater = vexa::test::WriteFlashPatch(sb, "/volume1/upd@te", Images("new"));

        int held[2], release[2];
        ASSERT_EQ(0, pipe2(held, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(release, O_CLOEXEC));
        Process holder = sb.StartFunction([&c, held, release]() -> int {
            close(held[0]);
            close(release[1]);
            if (c.take() != 0) return 10;
            char x = 'h';
            if (write(held[1], &x, 1) != 1 || read(release[0], &x, 1) != 1) return 11;
            // Nobody else came in while it was held: the partition is as it left it.
            const int seen = c.mounts && ReadAll(std::string(kMount) + "/zImage") != "old kernel" ? 12 : 0;
            AppendWitness("0\t-1\t-1\t-\tholder leaves");
            c.give();
            return seen;
        });
        close(held[1]);
        close(release[0]);
        char x = 0;
        ASSERT_EQ(1, read(held[0], &x, 1)) << "the holder could not take the boot device";
        close(held[0]);
        EXPECT_EQ(0, sb.SemaphoreValue());

        Process run = sb.Start({updater}, FromVolume());
        ASSERT_TRUE(WaitUntil(run, [&] { return SemaphoreWaiters(sb) > 0 || !run.Running(); }));
        // The updater waits in the semaphore; it has neither failed nor gone ahead.
        ASSERT_TRUE(run.Running()) << "ended with " << run.Wait() << " while the device was held";
        EXPECT_EQ(1, SemaphoreWaiters(sb));
        const long call = BlockedSyscall(run.Pid());
        EXPECT_TRUE(call == SYS_semop || call == SYS_semtimedop) << call;
        EXPECT_TRUE(WitnessCalls(sb).empty());
        EXPECT_EQ(c.flags.substr(0, 1), sb.InstallFlagWrites());

        ASSERT_EQ(1, write(release[1], "x", 1));
        close(release[1]);
        EXPECT_EQ(0, holder.Wait());
        EXPECT_EQ(0, run.Wait()) << Log(sb);
        EXPECT_EQ("R:0", vexa::test::LastRecord(sb));
        ExpectVerifiedImages(sb, "new");
        ExpectBootDeviceFree(sb, c.flags);

        // The updater touched the partition only after the holder had left, and only under
        // its own hold.
        const std::vector<WitnessCall> calls = WitnessCalls(sb);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ("holder leaves", calls.front().command);
        EXPECT_GT(ExpectInsideOnlyUnderTheLock(calls), 0u);
    }
}

/* A checker that stops before it runs (the witness, then the real one) until a line is written
 * to the FIFO "/tmp/check-go", marking "/tmp/check-paused" meanwhile; once only. Only shell
 * builtins: a witnessed program would show among the calls. */
const char kPausedChecker[] =
    "#!/bin/sh\n"
    "if [ ! -e /tmp/check-paused ]; then : > /tmp/check-paused; read go < /tmp/check-go; fi\n"
    "exec /.sandbox/paused/e2fsck \"$@\"\n";

/* The check is one more writer of the boot device: the updater runs it with the semaphore taken
 * and the install flag raised, and holds both on into its first write. Another user that waits
 * for the device meanwhile gets in only after that write. */
TEST_F(ConcurrencyTest, TheCheckHoldsTheBootDeviceIntoTheFirstWrite)
{
    Scenario s = Appliance(true);
    s.boot2["i211Tools.tgz"] = File("old network tools");
    s.copies.erase("/sbin/e2fsck");
    s.copies["/.sandbox/paused/e2fsck"] = BinDir() + "/boot_witness";
    s.files["/sbin/e2fsck"] = File(kPausedChecker, 0755);
    Sandbox sb(s);
    ASSERT_EQ(0, sb.RunFunction([] { return mkfifo("/tmp/check-go", 0600); }));
    const std::string updater = vexa::test::WriteFlashPatch(sb, "/volume1/upd@te", Images("new"));

    Process run = sb.Start({updater}, FromVolume());
    ASSERT_TRUE(WaitUntil(run, [&] { return sb.Exists("/tmp/check-paused") || !run.Running(); }));
    ASSERT_TRUE(run.Running()) << "ended with " << run.Wait() << "\n" << Log(sb);
    // As the checker starts: the device taken and counted, the partition not mounted.
    EXPECT_EQ(0, sb.SemaphoreValue());
    EXPECT_EQ("1", sb.InstallFlagWrites());
    EXPECT_EQ(std::string::npos, sb.ReadFile("/proc/mounts").value_or("").find(kMount));

    Process other = sb.StartFunction([] {
        if (RawSemop(-1) != 0) return 1;
        AppendWitness("0\t-1\t-1\t-\tanother user enters");
        return RawSemop(1);
    });
    ASSERT_TRUE(WaitUntil(other, [&] { return SemaphoreWaiters(sb) > 0 || !other.Running(); }));
    ASSERT_TRUE(other.Running()) << "ended with " << other.Wait();
    ASSERT_EQ(0, Release(sb, "/tmp/check-go"));
    EXPECT_EQ(0, run.Wait()) << Log(sb);
    EXPECT_EQ(0, other.Wait());
    EXPECT_EQ("R:0", vexa::test::LastRecord(sb));
    ExpectVerifiedImages(sb, "new");
    ExpectBootDeviceFree(sb);

    // The check, then the first write under the same hold; the other user only after them.
    const std::vector<WitnessCall> calls = WitnessCalls(sb);
    EXPECT_GT(ExpectInsideOnlyUnderTheLock(calls), 0u);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ("e2fsck -pf /dev/vexaboot2", calls[0].command);
    EXPECT_EQ("rm -f /tmp/bootmnt/i211Tools.tgz", calls[1].command);
    EXPECT_EQ("another user enters", calls[2].command);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(run.Pid(), calls[i].updater) << calls[i].command;
}

/* How often, in the order the witness saw them, the calls switched from one updater to
 * another: 1 when one run ended before the other began. */
size_t UpdaterSwitches(const std::vector<WitnessCall> &calls)
{
    size_t switches = 0;
    for (size_t i = 1; i < calls.size(); ++i)
        if (calls[i].updater != calls[i - 1].updater) ++switches;
    return switches;
}

TEST_F(ConcurrencyTest, TwoUpdatersAtOnceRunOneAfterTheOther)
{
    Sandbox sb(Appliance(true));
    // Two patches at once: A goes through, B brings a root archive that cannot be unpacked and
    // so ends with a roll back. In either order the partition ends with A's images: B rolls
    // back to what it found, A's or the old ones that A then replaces.
    const std::string a = vexa::test::WriteFlashPatch(sb, "/volume1/patchA", Images("A"));
    Files b_files = Images("B");
    b_files["hda1.tgz"] = "not an xz stream";
    const std::string b = vexa::test::WriteFlashPatch(sb, "/volume1/patchB", b_files);

    Process run_a = sb.Start({a}, FromVolume());
    Process run_b = sb.Start({b}, FromVolume());
    const int status_a = run_a.Wait(), status_b = run_b.Wait();
    EXPECT_EQ(0, status_a) << Log(sb);
    EXPECT_EQ(26, status_b) << Log(sb);
    ExpectVerifiedImages(sb, "A");
    EXPECT_FALSE(sb.Exists("/volume1/vexab@ckup"));
    EXPECT_FALSE(sb.Exists("/volume1/VexaUpgrade.tar"));
    EXPECT_FALSE(sb.Exists("/volume1/VexaUpgrade.tar.gz"));
    ExpectBootDeviceFree(sb);

    // Never both inside the partition, and each run whole before the other began.
    const std::vector<WitnessCall> calls = WitnessCalls(sb);
    EXPECT_GT(ExpectInsideOnlyUnderTheLock(calls), 0u);
    std::set<pid_t> updaters;
    for (const WitnessCall &c : calls) updaters.insert(c.updater);
    EXPECT_EQ((std::set<pid_t>{run_a.Pid(), run_b.Pid()}), updaters);
    EXPECT_EQ(1u, UpdaterSwitches(calls));
}

/* Patch A, whose boot-loader script marks "/tmp/a-paused" and then waits until a line is
 * written to the FIFO "/tmp/a-go"; returns its updater, empty when the FIFO cannot be made. */
static std::string WritePausedPatchA(Sandbox &sb)
{
    PatchFolder patch;
    patch.files = Images("A");
    patch.files["uboot_do_upd.sh"] = File("#!/bin/sh\n: > /tmp/a-paused\nread go < /tmp/a-go\n", 0755);
    patch.checksum = true;
    const std::string updater = sb.WritePatch("/volume1/patchA", patch);
    if (sb.RunFunction([] { return mkfifo("/tmp/a-go", 0600); }) != 0) return {};
    return updater;
}

TEST_F(ConcurrencyTest, SecondUpdaterWaitsForTheWholeFirstRun)
{
    Sandbox sb(Appliance(true));
    // A stops in its boot-loader script, before it opens the boot partition, until released.
    const std::string a = WritePausedPatchA(sb);
    ASSERT_FALSE(a.empty());
    Files b_files = Images("B");
    b_files["hda1.tgz"] = "not an xz stream";
    const std::string b = vexa::test::WriteFlashPatch(sb, "/volume1/patchB", b_files);

    Process run_a = sb.Start({a}, FromVolume());
    ASSERT_TRUE(WaitUntil(run_a, [&] { return sb.Exists("/tmp/a-paused") || !run_a.Running(); }));
    ASSERT_TRUE(run_a.Running()) << Log(sb);
    Process run_b = sb.Start({b}, FromVolume());
    ASSERT_TRUE(WaitUntil(run_b, [&] { return BlockedSyscall(run_b.Pid()) == SYS_flock || !run_b.Running(); }));

    // B waits for A's run, not only for the boot semaphore, which nobody holds now.
    EXPECT_TRUE(run_b.Running()) << Log(sb);
    EXPECT_EQ(1, sb.SemaphoreValue());
    EXPECT_NE(std::string::npos, Log(sb).find("another update is running, waiting for it to end"));
    for (const WitnessCall &c : WitnessCalls(sb)) EXPECT_EQ(run_a.Pid(), c.updater) << c.command;

    ASSERT_EQ(0, Release(sb, "/tmp/a-go"));
    EXPECT_EQ(0, run_a.Wait()) << Log(sb);
    EXPECT_EQ(26, run_b.Wait()) << Log(sb);
    // B rolled back to what A had installed and verified.
    ExpectVerifiedImages(sb, "A");
    EXPECT_FALSE(sb.Exists("/volume1/vexab@ckup"));
    ExpectBootDeviceFree(sb);
    const std::vector<WitnessCall> calls = WitnessCalls(sb);
    EXPECT_GT(ExpectInsideOnlyUnderTheLock(calls), 0u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(run_a.Pid(), calls.front().updater);
    EXPECT_EQ(run_b.Pid(), calls.back().updater);
    EXPECT_EQ(1u, UpdaterSwitches(calls));
}

TEST_F(ConcurrencyTest, UpdaterKilledWhileWaitingOrHoldingLetsTheNextRunGo)
{
    Sandbox sb(Appliance(true));
    // A stops in its boot-loader script, holding the run lock; its script lives on after A.
    const std::string a = WritePausedPatchA(sb);
    ASSERT_FALSE(a.empty());
    const std::string b = vexa::test::WriteFlashPatch(sb, "/volume1/patchB", Images("B"));

    Process run_a = sb.Start({a}, FromVolume());
    ASSERT_TRUE(WaitUntil(run_a, [&] { return sb.Exists("/tmp/a-paused") || !run_a.Running(); }));
    Process waiting = sb.Start({b}, FromVolume());
    ASSERT_TRUE(WaitUntil(waiting, [&] { return BlockedSyscall(waiting.Pid()) == SYS_flock || !waiting.Running(); }));
    ASSERT_TRUE(waiting.Running()) << Log(sb);
    // A waiter that dies takes nothing with it; the holder that dies gives the lock back,
    // though the script it started still runs.
    waiting.Signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, waiting.Wait());
    run_a.Signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, run_a.Wait());

    sb.ClearLog();
    Process run_b = sb.Start({b}, FromVolume());
    EXPECT_EQ(0, run_b.Wait()) << Log(sb);
    EXPECT_EQ(std::string::npos, Log(sb).find("another update is running"));
    ExpectVerifiedImages(sb, "B");
    ExpectBootDeviceFree(sb);
}

}  // namespace
