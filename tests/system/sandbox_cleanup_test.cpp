/* The host is the same before and after a sandbox: loop devices, mounts, semaphores, /tmp; also
 * when the build fails, when two live side by side and when the test process is killed. */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "sample_appliance.h"
#include "system_test.h"

using namespace vexa::sandbox;

namespace {

class SandboxCleanupTest : public vexa::test::SystemTest {};

// Reads a file whole in 64 KiB reads. A file that cannot be opened gives an empty string, so a
// loop device without a backing_file counts as unattached.
std::string Slurp(const std::string &path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

/* What of the host a sandbox could leave behind. */
struct HostState {
    // Each entry joins the loop device name and its backing file path, so a sandbox's token inside
    // that path ties the loop to that sandbox.
    std::set<std::string> loops;   /* "loopN backing-file" */
    // Kept as the raw text of /proc/mounts and compared whole, so any mount added or left behind
    // shows as a difference.
    std::string mounts;
    std::string semaphores;
    std::set<std::string> tmp;

    // Snapshots the host. Loops whose backing_file reads empty are left out, and every /tmp name
    // is kept except the two kinds skipped below.
    static HostState Take()
    {
        HostState h;
        if (DIR *d = opendir("/sys/block")) {
            while (struct dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name.rfind("loop", 0) != 0) continue;
                std::string backing = Slurp("/sys/block/" + name + "/loop/backing_file");
                if (!backing.empty()) h.loops.insert(name + " " + backing);
            }
            closedir(d);
        }
        h.mounts = Slurp("/proc/mounts");
        h.semaphores = Slurp("/proc/sysvipc/sem");
        if (DIR *d = opendir("/tmp")) {
            while (struct dirent *e = readdir(d)) {
                std::string name = e->d_name;
                /* unit tests and compilers may come and go beside this test on a work machine */
                if (name.rfind("vexa-test.", 0) == 0) continue;
                // Skips names shaped like "ccAb12Cd.o": longer than nine characters, "cc" first
                // and a dot at index 8. For example, "cc.txt" stays in the set.
                if (name.size() > 9 && name.rfind("cc", 0) == 0 && name[8] == '.') continue;
                h.tmp.insert(name);
            }
            closedir(d);
        }
        return h;
    }
    /* Loops that belong to sandboxes of TOKEN_PREFIX. */
    std::set<std::string> LoopsOf(const std::string &token_prefix) const
    {
        std::set<std::string> out;
        for (const auto &l : loops)
            if (l.find(token_prefix) != std::string::npos) out.insert(l);
        return out;
    }
};

Scenario Appliance() { return vexa::test::SampleAppliance(); }

}  // namespace

TEST_F(SandboxCleanupTest, LeavesNothingOnTheHost)
{
    HostState before = HostState::Take();
    std::string token;
    std::vector<int> loops;
    {
        Sandbox sb(Appliance());
        token = sb.Token();
        loops = sb.LoopDevices();
        // Each loop device the sandbox reports must show on the host with its token in the backing
        // path, so the later empty check covers all of them.
        EXPECT_EQ(HostState::Take().LoopsOf(token).size(), loops.size());
        /* leave as much behind inside as a failing program could */
        RunResult r = sb.Run({"/bin/sh", "-c",
                              "mkdir -p /tmp/bootmnt /tmpRoot && mount -t ext2 /dev/vexaboot2 /tmp/bootmnt && "
                              "mount /dev/sda1 /tmpRoot && (sleep 600 > /dev/null 2>&1 < /dev/null &) && exit 0"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // Leaves a semaphore set behind inside, so the host's /proc/sysvipc/sem text can show
        // whether it leaked.
        sb.RunFunction([] {
            int id = semget(0x09335808, 1, IPC_CREAT | 0666);
            return id >= 0 ? 0 : 1;
        });
        ASSERT_EQ(sb.SemaphoreValue(), 0);
    }
    // Taken after the block, once the Sandbox destructor has run, with the mounts, the background
    // sleep and the semaphore still left inside.
    HostState after = HostState::Take();
    EXPECT_TRUE(after.LoopsOf(token).empty());
    EXPECT_EQ(after.mounts, before.mounts);
    EXPECT_EQ(after.semaphores, before.semaphores);
    EXPECT_EQ(after.tmp, before.tmp);
    // Other sandboxes of this process must keep their loops exactly as before, so teardown touched
    // only this token's devices.
    EXPECT_EQ(after.LoopsOf("vexa-sandbox-" + std::to_string(getpid()) + "-"),
              before.LoopsOf("vexa-sandbox-" + std::to_string(getpid()) + "-"));
}

TEST_F(SandboxCleanupTest, SandboxesSideBySideEndOnTheirOwn)
{
    auto first = std::make_unique<Sandbox>(Appliance());
    Sandbox second(Appliance());
    std::string token = first->Token();
    first->Run({"/bin/sh", "-c", "mkdir -p /tmpRoot && mount /dev/sda1 /tmpRoot"});
    second.Run({"/bin/sh", "-c", "echo two > /volume1/two"});
    EXPECT_FALSE(first->Exists("/volume1/two"));
    // Destroys only the first sandbox while the second is alive. The second must still read its
    // file and run programs afterwards.
    first.reset();
    EXPECT_TRUE(HostState::Take().LoopsOf(token).empty()) << "the other sandbox keeps this one alive";
    EXPECT_EQ(second.ReadFile("/volume1/two"), "two\n");
    EXPECT_EQ(second.Run({"/bin/true"}).exit_status, 0);
}

TEST_F(SandboxCleanupTest, FailedBuildSaysWhyAndLeavesNothing)
{
    HostState before = HostState::Take();
    const std::string ours = "vexa-sandbox-" + std::to_string(getpid()) + "-";
    Scenario overlapping = Appliance();
    // The first partition covers sectors 2048 to 83967, so the second, starting at 4096, lies
    // inside it and the build must fail.
    overlapping.disk.partitions = {{2048, 81920, 0x83}, {4096, 8192, 0x82}};
    Scenario crowded = Appliance();
    crowded.volumes.back().files = {{"big", std::string(32 << 20, 'x')}};  /* 32 MiB on a 16 MiB ext4 */
    for (const Scenario *s : {&overlapping, &crowded}) {
        try {
            Sandbox sb(*s);
            ADD_FAILURE() << "an impossible appliance was built";
        } catch (const std::runtime_error &e) {
            // Each impossible scenario must throw with the sandbox's error prefix. The loops,
            // mounts and /tmp checks that follow show that a failed build undid its partial work.
            EXPECT_NE(std::string(e.what()).find("appliance sandbox: error: "), std::string::npos) << e.what();
        }
    }
    HostState after = HostState::Take();
    EXPECT_EQ(after.LoopsOf(ours), before.LoopsOf(ours));
    EXPECT_EQ(after.mounts, before.mounts);
    EXPECT_EQ(after.tmp, before.tmp);
}

TEST_F(SandboxCleanupTest, LeavesNothingWhenTheTestProcessIsKilled)
{
    HostState before = HostState::Take();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        // The child builds and holds a sandbox, then reports its token. It never gets past the
        // 600-second sleep, because the parent kills it first.
        try {
            Sandbox sb(Appliance());
            sb.Run({"/bin/sh", "-c", "mkdir -p /tmp/bootmnt && mount -t ext2 /dev/vexaboot2 /tmp/bootmnt"});
            std::string token = sb.Token() + "\n";
            if (write(report[1], token.data(), token.size()) < 0) _exit(1);
            /* a program still running inside when the test dies */
            sb.Run({"/bin/sleep", "600"});
        } catch (...) {
        }
        // _exit skips the atexit handlers and static destructors the child shares with the forked
        // test process, so the child never runs the test framework's shutdown.
        _exit(1);
    }
    close(report[1]);
    std::string token;
    char c;
    while (read(report[0], &c, 1) == 1 && c != '\n') token += c;
    close(report[0]);
    ASSERT_FALSE(token.empty());
    // The token must name live loops before the kill; otherwise the emptiness check after the kill
    // would prove nothing.
    EXPECT_FALSE(HostState::Take().LoopsOf(token).empty());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    /* the holder notices, ends what is inside, and the kernel lets go of the rest */
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Release happens asynchronously after SIGKILL, so the loop is polled every 20 ms for up to 20
    // seconds before the final snapshot.
    while (!HostState::Take().LoopsOf(token).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    HostState after = HostState::Take();
    EXPECT_TRUE(after.LoopsOf(token).empty());
    EXPECT_EQ(after.mounts, before.mounts);
    EXPECT_EQ(after.semaphores, before.semaphores);
    EXPECT_EQ(after.tmp, before.tmp);
}
