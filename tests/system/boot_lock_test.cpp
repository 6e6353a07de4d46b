/* The boot lock on real kernel parts: the boot semaphore of the appliance's IPC namespace, the
 * install-flag FIFO, the loop-device boot partitions and the mount point "/tmp/bootmnt". The
 * library's calls run in a process inside the appliance, step by step, so that the test looks
 * at the appliance while that process still holds what it took (the kernel gives a semaphore
 * back when its holder ends). */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "system_test.h"
#include "vexa_boot.h"

using namespace vexa::sandbox;

namespace {

class BootLockTest : public vexa::test::SystemTest {};

const char kMount[] = "/tmp/bootmnt";
const char kFlag[] = "/proc/sys/kernel/vexa_install_flag";
constexpr int kDied = -1000;

/* Runs STEPS one after another in one process inside the appliance, each when Next() asks; the
 * process ends with the object. */
class Steps {
public:
    Steps(Sandbox &sb, std::vector<std::function<int()>> steps)
    {
        int go[2], result[2];
        if (pipe2(go, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        process_ = sb.StartFunction([go, result, steps]() -> int {
            close(go[1]);
            close(result[0]);
            char c;
            for (const auto &step : steps) {
                if (read(go[0], &c, 1) != 1) return 1;
                const int r = step();
                if (write(result[1], &r, sizeof r) != sizeof r) return 1;
            }
            /* Lives on until the test is done looking: its end would undo its semaphore ops. */
            while (read(go[0], &c, 1) > 0) {
            }
            return 0;
        });
        close(go[0]);
        close(result[1]);
        go_ = go[1];
        result_ = result[0];
    }
    ~Steps()
    {
        close(go_);
        close(result_);
    }
    Steps(const Steps &) = delete;
    Steps &operator=(const Steps &) = delete;

    /* The next step's result, or kDied when the process ended first. */
    int Next()
    {
        const char c = 'x';
        int r = kDied;
        if (write(go_, &c, 1) != 1 || read(result_, &r, sizeof r) != sizeof r) return kDied;
        return r;
    }

private:
    Process process_;
    int go_ = -1, result_ = -1;
};

Scenario BothPartitions()
{
    Scenario s;
    s.boot1 = {{"grub.cfg", "menu"}};
    s.boot2 = {{"zImage", "kernel"}};
    return s;
}

/* The device mounted at at (by default "/tmp/bootmnt") as the kernel shows it inside, or ""
 * when none is. */
std::string MountedAtBootMount(Sandbox &sb, const std::string &at = kMount)
{
    std::istringstream table(sb.ReadFile("/proc/mounts").value_or(""));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string device, dir;
        if (fields >> device >> dir && dir == at) return device;
    }
    return "";
}

std::vector<std::string> Messages(Sandbox &sb)
{
    std::vector<std::string> texts;
    for (const LogLine &l : sb.LogLines()) {
        EXPECT_EQ(LOG_ERR, l.priority) << l.message;
        texts.push_back(l.message);
    }
    return texts;
}

/* 0 when the boot semaphore's permissions are 0666. */
int SemaphoreModeCheck()
{
    int id = semget(VEXA_BOOT_SEM_KEY, 0, 0);
    struct semid_ds ds;
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    if (id < 0 || semctl(id, 0, IPC_STAT, arg) != 0) return 2;
    return (ds.sem_perm.mode & 0777) == 0666 ? 0 : 1;
}

struct HoldCase {
    const char *name;
    std::function<int()> unlock, lock;
    std::string device, file, other_file;
};

TEST_F(BootLockTest, UnlockMountsThePartitionUnderTheLockUntilLock)
{
    const HoldCase cases[] = {
        {"boot partition", VEXABootUnlock, VEXABootLock, "/dev/vexaboot2", "zImage", "grub.cfg"},
        {"factory partition", VEXAFactoryUnlock, VEXAFactoryLock, "/dev/vexaboot1", "grub.cfg", "zImage"},
        {"no device names the boot partition", [] { return VEXABootDeviceUnlock(nullptr); },
         [] { return VEXABootDeviceLock(nullptr); }, "/dev/vexaboot2", "zImage", "grub.cfg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(BothPartitions());
        ASSERT_EQ(-1, sb.SemaphoreValue());
        Steps holder(sb, {c.unlock, c.lock});

        /* The first user creates the semaphore (value 1, mode 0666) and takes it. */
        ASSERT_EQ(0, holder.Next());
        EXPECT_EQ(0, sb.SemaphoreValue());
        EXPECT_EQ(0, sb.RunFunction(SemaphoreModeCheck));
        EXPECT_EQ("1", sb.InstallFlagWrites());
        EXPECT_EQ(c.device, MountedAtBootMount(sb));
        const std::vector<std::string> files = sb.List(kMount);
        EXPECT_NE(files.end(), std::find(files.begin(), files.end(), c.file));
        EXPECT_EQ(files.end(), std::find(files.begin(), files.end(), c.other_file));

        EXPECT_EQ(0, holder.Next());
        EXPECT_EQ(1, sb.SemaphoreValue());
        EXPECT_EQ("10", sb.InstallFlagWrites());
        EXPECT_EQ("", MountedAtBootMount(sb));
        EXPECT_TRUE(Messages(sb).empty());
    }
}

/* The errno a "vfat" mount of DEVICE fails with in this appliance (ENODEV where the kernel has
 * no vfat, EINVAL where it has one). */
int VfatErrno(Sandbox &sb, const char *device)
{
    return sb.RunFunction([device] {
        mkdir("/.sandbox/vfat-probe", 0700);
        return mount(device, "/.sandbox/vfat-probe", "vfat", MS_SILENT, nullptr) == 0 ? 0 : errno;
    });
}

struct FailCase {
    const char *name;
    std::function<void(Sandbox &)> prepare;
    bool message;  /* the mount failure is logged */
};

TEST_F(BootLockTest, FailedMountGivesBackWhatTheUnlockTook)
{
    const FailCase cases[] = {
        {"neither ext2 nor vfat",
         [](Sandbox &sb) {
             ASSERT_EQ(0, sb.Run({"/bin/dd", "if=/dev/zero", "of=/dev/vexaboot2", "bs=64k", "count=16"}).exit_status);
         },
         true},
        /* A read-only mount elsewhere makes the read-write mount busy; "vfat" is not tried (it
         * would fail with its own errno and be logged). */
        {"mounted elsewhere",
         [](Sandbox &sb) {
             ASSERT_EQ(0, sb.RunFunction([] {
                 mkdir("/mnt", 0755);
                 return mount("/dev/vexaboot2", "/mnt", "ext2", MS_RDONLY, nullptr) == 0 ? 0 : 1;
             }));
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(BothPartitions());
        c.prepare(sb);
        const int vfat_errno = VfatErrno(sb, "/dev/vexaboot2");
        Steps holder(sb, {VEXABootUnlock});

        EXPECT_EQ(-1, holder.Next());
        /* Asked while the process lives: nothing is left held for the kernel to undo. */
        EXPECT_EQ(1, sb.SemaphoreValue());
        EXPECT_EQ("10", sb.InstallFlagWrites());
        EXPECT_EQ("", MountedAtBootMount(sb));
        const std::vector<std::string> messages = Messages(sb);
        if (c.message) {
            ASSERT_EQ(1u, messages.size());
            const std::regex expected("lib/boot/boot_device_unlock\\.cpp\\([0-9]+\\): failed to mount boot device "
                                      "/dev/vexaboot2 /tmp/bootmnt \\(errno:" + std::to_string(vfat_errno) + "\\)");
            EXPECT_TRUE(std::regex_match(messages[0], expected)) << messages[0];
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

struct MountPointCase {
    const char *name;
    std::function<void(Sandbox &)> plant;
};

TEST_F(BootLockTest, MountPointIsAFolderOfItsOwn)
{
    const MountPointCase cases[] = {
        {"existing folder", [](Sandbox &sb) { sb.MakeDir(kMount, 0777); }},
        {"planted link", [](Sandbox &sb) { sb.Symlink("/volume1/elsewhere", kMount); }},
        {"planted file", [](Sandbox &sb) { sb.WriteFile(kMount, File("x")); }},
        /* Its owner could rename it while the partition is not yet mounted on it. */
        {"folder of another user",
         [](Sandbox &sb) {
             sb.MakeDir(kMount, 0777);
             ASSERT_EQ(0, sb.Run({"/bin/chown", "65534:65534", kMount}).exit_status);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(BothPartitions());
        sb.MakeDir("/volume1/elsewhere");
        sb.WriteFile("/volume1/elsewhere/mine", File("kept"));
        c.plant(sb);
        Steps holder(sb, {VEXABootUnlock, VEXABootLock});

        ASSERT_EQ(0, holder.Next());
        EXPECT_EQ("directory\n", sb.Run({"/usr/bin/stat", "-c", "%F", kMount}).out);
        EXPECT_EQ("/dev/vexaboot2", MountedAtBootMount(sb));
        EXPECT_EQ(std::vector<std::string>{"mine"}, sb.List("/volume1/elsewhere"));
        EXPECT_EQ(0, holder.Next());
        EXPECT_EQ("kept", sb.ReadFile("/volume1/elsewhere/mine"));
        /* Below the mount lies a folder of root's: no user of /tmp can take its name away. */
        EXPECT_EQ("directory 0\n", sb.Run({"/usr/bin/stat", "-c", "%F %u", kMount}).out);
        EXPECT_EQ("10", sb.InstallFlagWrites());
        EXPECT_TRUE(Messages(sb).empty());
    }
}

constexpr int kNoSwap = 100;

/* Takes the mount point's folder away to another name and plants a link to another folder in
 * its place, as a user of /tmp would try once the folder has been checked. */
void SwapMountPointForALink()
{
    if (rename(kMount, "/tmp/bootmnt.checked") != 0 || symlink("/volume1/elsewhere", kMount) != 0) _exit(4);
}

/* VEXABootUnlock with swap run the moment it enters mount(2): a child of this process traces it,
 * stops it there, swaps, and lets the call go on. kNoSwap when that did not happen. */
int UnlockSwappedAtTheMount(void (*swap)())
{
    const pid_t self = getpid();
    int ready[2], swapped[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(swapped, O_CLOEXEC | O_NONBLOCK) != 0) return kNoSwap;
    const pid_t tracer = fork();
    if (tracer < 0) return kNoSwap;
    if (tracer == 0) {
        int status = 0;
        if (ptrace(PTRACE_SEIZE, self, nullptr, PTRACE_O_TRACESYSGOOD) != 0 ||
            ptrace(PTRACE_INTERRUPT, self, nullptr, nullptr) != 0 || waitpid(self, &status, __WALL) != self ||
            ptrace(PTRACE_SYSCALL, self, nullptr, nullptr) != 0 || write(ready[1], "r", 1) != 1)
            _exit(1);
        for (;;) {
            if (waitpid(self, &status, __WALL) != self || !WIFSTOPPED(status)) _exit(2);
            long sig = 0;
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                struct __ptrace_syscall_info info;
                if (ptrace(PTRACE_GET_SYSCALL_INFO, self, sizeof info, &info) > 0 &&
                    info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_mount) {
                    swap();
                    if (write(swapped[1], "s", 1) != 1) _exit(3);
                    ptrace(PTRACE_DETACH, self, nullptr, nullptr);
                    _exit(0);
                }
            } else if (status >> 16 == 0) {
                sig = WSTOPSIG(status);  /* a signal meant for the process */
            }
            ptrace(PTRACE_SYSCALL, self, nullptr, sig);
        }
    }
    close(ready[1]);
    close(swapped[1]);
    char c;
    const bool traced = read(ready[0], &c, 1) == 1;
    const int rc = traced ? VEXABootUnlock() : kNoSwap;
    /* The swap came before the mount went on, so before the unlock returned. */
    const bool done = read(swapped[0], &c, 1) == 1;
    kill(tracer, SIGKILL);
    waitpid(tracer, nullptr, 0);
    close(ready[0]);
    close(swapped[0]);
    return done ? rc : kNoSwap;
}

/* The folder checked is the folder mounted on, and unmounted, even when its name is swapped for
 * a link between the check and the mount. (Root makes the swap here: in the sticky /tmp no other
 * user can take a folder of root's away.) */
TEST_F(BootLockTest, MountPointSwappedForALinkBeforeTheMountIsNotFollowed)
{
    Sandbox sb(BothPartitions());
    sb.MakeDir("/volume1/elsewhere");
    sb.WriteFile("/volume1/elsewhere/mine", File("kept"));
    Steps holder(sb, {[] { return UnlockSwappedAtTheMount(SwapMountPointForALink); }, VEXABootLock});

    ASSERT_EQ(0, holder.Next());
    EXPECT_EQ("", MountedAtBootMount(sb, "/volume1/elsewhere"));
    EXPECT_EQ(std::vector<std::string>{"mine"}, sb.List("/volume1/elsewhere"));
    EXPECT_EQ("/dev/vexaboot2", MountedAtBootMount(sb, "/tmp/bootmnt.checked"));

    EXPECT_EQ(0, holder.Next());
    EXPECT_EQ(std::string::npos, sb.ReadFile("/proc/mounts").value_or("").find("/dev/vexaboot2"));
    EXPECT_EQ("kept", sb.ReadFile("/volume1/elsewhere/mine"));
    EXPECT_EQ("10", sb.InstallFlagWrites());
    EXPECT_EQ(1, sb.SemaphoreValue());
}

/* A folder of another user that cannot be removed (it holds a file) is left as it is, and not
 * mounted on: its owner could take its name away from the partition. */
TEST_F(BootLockTest, FolderOfAnotherUserThatStaysIsNotMountedOn)
{
    Sandbox sb(BothPartitions());
    sb.MakeDir(kMount, 0777);
    sb.WriteFile(std::string(kMount) + "/theirs", File("kept"));
    ASSERT_EQ(0, sb.Run({"/bin/chown", "-R", "65534:65534", kMount}).exit_status);
    Steps holder(sb, {VEXABootUnlock});

    EXPECT_EQ(-1, holder.Next());
    EXPECT_EQ("", MountedAtBootMount(sb));
    EXPECT_EQ("kept", sb.ReadFile(std::string(kMount) + "/theirs"));
    EXPECT_EQ(1, sb.SemaphoreValue());
    EXPECT_EQ("10", sb.InstallFlagWrites());
    const std::vector<std::string> messages = Messages(sb);
    ASSERT_EQ(1u, messages.size());
    const std::regex mkdir_failed("lib/boot/boot_device_unlock\\.cpp\\([0-9]+\\): failed to mkdir\\.");
    EXPECT_TRUE(std::regex_match(messages[0], mkdir_failed)) << messages[0];
}

/* A system without the kernel's install flag still mounts and unmounts; the unlock gives the
 * semaphore back at once, so its lock must not signal it a second time. */
TEST_F(BootLockTest, WithoutTheInstallFlagTheSemaphoreIsSignalledOnce)
{
    Sandbox sb(BothPartitions());
    sb.Remove(kFlag);
    Steps holder(sb, {VEXABootUnlock, VEXABootLock});

    ASSERT_EQ(0, holder.Next());
    EXPECT_EQ(1, sb.SemaphoreValue());
    EXPECT_EQ("/dev/vexaboot2", MountedAtBootMount(sb));
    const std::regex open_failed("lib/boot/boot_device_unlock\\.cpp\\([0-9]+\\): failed to open "
                                 "/proc/sys/kernel/vexa_install_flag");
    const std::vector<std::string> messages = Messages(sb);
    ASSERT_EQ(1u, messages.size());
    EXPECT_TRUE(std::regex_match(messages[0], open_failed)) << messages[0];
    sb.ClearLog();

    EXPECT_EQ(0, holder.Next());
    EXPECT_EQ(1, sb.SemaphoreValue());
    EXPECT_EQ("", MountedAtBootMount(sb));
    EXPECT_TRUE(Messages(sb).empty());
    EXPECT_EQ("", sb.InstallFlagWrites());
}

int g_interrupted = -1;  /* write end: the waiting process tells the test it saw the signal */

/* A second user waits until the first locks again; a signal that interrupts its wait does not
 * let it in early. */
TEST_F(BootLockTest, InterruptedWaitWaitsOn)
{
    Sandbox sb(BothPartitions());
    Steps first(sb, {VEXABootUnlock, VEXABootLock});
    ASSERT_EQ(0, first.Next());

    int interrupted[2];
    ASSERT_EQ(0, pipe2(interrupted, O_CLOEXEC));
    g_interrupted = interrupted[1];
    Process second = sb.StartFunction([] {
        struct sigaction sa = {};
        sa.sa_handler = [](int) {
            const char c = 'i';
            (void)!write(g_interrupted, &c, 1);
        };
        sigaction(SIGUSR1, &sa, nullptr);
        const int rc = VEXABootUnlock();
        VEXABootLock();
        return rc == 0 ? 0 : 1;
    });
    close(interrupted[1]);

    /* Waits (bounded) until the second user sleeps in the semaphore wait. */
    ASSERT_EQ(0, sb.RunFunction([] {
        for (int i = 0; i < 3000; ++i) {
            const int id = semget(VEXA_BOOT_SEM_KEY, 0, 0);
            if (id >= 0 && semctl(id, 0, GETNCNT) == 1) return 0;
            usleep(10000);
        }
        return 1;
    }));
    kill(second.Pid(), SIGUSR1);
    char c;
    ASSERT_EQ(1, read(interrupted[0], &c, 1));
    close(interrupted[0]);

    EXPECT_EQ("1", sb.InstallFlagWrites());
    EXPECT_EQ(0, first.Next());
    EXPECT_EQ(0, second.Wait());
    EXPECT_EQ("1010", sb.InstallFlagWrites());
    EXPECT_EQ(1, sb.SemaphoreValue());
    EXPECT_TRUE(Messages(sb).empty());
}

/* The unlock with the check: the checker runs once the semaphore is taken and the install flag
 * raised, on the partition unmounted (a mount a dead holder left is taken away first) and only
 * on an ext2 file system that no one has mounted; the unlock then goes on as VEXABootUnlock. */
TEST_F(BootLockTest, CheckedUnlockChecksAsAHolderThenMounts)
{
    struct Case {
        const char *what;
        std::string before;  // run in the appliance first
        int result;
        std::string logged;
    } cases[] = {
        {"a clean partition", "", 0, "/sbin/e2fsck -pf /dev/vexaboot2: exit 0"},
        {"a partition a dead holder left mounted", "mkdir -p /tmp/bootmnt && mount /dev/vexaboot2 /tmp/bootmnt", 0,
         "unmounted /tmp/bootmnt left mounted by an earlier holder"},
        {"a partition mounted elsewhere", "mkdir -p /tmp/other && mount -o ro /dev/vexaboot2 /tmp/other", -1,
         "/dev/vexaboot2 is in use: not checked"},
        {"no ext2 file system", "dd if=/dev/zero of=/dev/vexaboot2 bs=64k count=16 2>/dev/null", -1,
         "/dev/vexaboot2 holds no ext2 file system: not checked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sb(BothPartitions());
        if (!c.before.empty()) {
            ASSERT_EQ(0, sb.Run({"/bin/sh", "-c", c.before}).exit_status);
        }
        Steps holder(sb, {VEXABootCheckedUnlock, VEXABootLock});

        EXPECT_EQ(c.result, holder.Next());
        bool logged = false;
        for (const LogLine &l : sb.LogLines()) logged = logged || l.message.find(c.logged) != std::string::npos;
        EXPECT_TRUE(logged) << c.logged;
        if (c.result == 0) {
            EXPECT_EQ(0, sb.SemaphoreValue());
            EXPECT_EQ("1", sb.InstallFlagWrites());
            EXPECT_EQ("/dev/vexaboot2", MountedAtBootMount(sb));
            EXPECT_EQ(0, holder.Next());
        }
        EXPECT_EQ(1, sb.SemaphoreValue());
        EXPECT_EQ("10", sb.InstallFlagWrites());
        EXPECT_EQ("", MountedAtBootMount(sb));
    }
}

}  // namespace
