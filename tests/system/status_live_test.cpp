/* updater-status beside a running update: looks started back to back around an update do not
 * keep it waiting for more than the looks it found, and --follow shows real runs (a success, a
 * failure, a kill) record by record to their verdicts, taking no lock but the progress record's
 * shared one for each read and writing nothing. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "status_look.h"

using namespace vexa::sandbox;
using namespace vexa::test::status;
using vexa::test::Shell;

namespace {

class StatusLiveTest : public vexa::test::SystemTest {};

/* Waits (up to 20 s) until cond holds. */
template <typename Cond>
bool WaitFor(Cond cond)
{
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(StatusLiveTest, LooksBackToBackKeepAnUpdateWaitingOnlyForTheLooksItFound)
{
    // Each look takes a second in its checker, and two run at once, one starting as the other
    // ends: without a turnstile their shares would overlap without end.
    Scenario s = ApplianceScenario();
    s.files["/sbin/e2fsck"] = File("#!/bin/sh\nsleep 1\nexit 0\n", 0755);
    auto sb = Appliance(s);
    const std::string updater = Patch(*sb, true);
    int started = 0;
    const auto start_look = [&] {
        const std::string out = "/tmp/look-" + std::to_string(started++) + ".json";
        return sb->Start({"/bin/sh", "-c", std::string(kStatus) + " --json > " + out});
    };
    std::deque<Process> looks;
    // A look's share: a read lock on the lock file (a flock, by looks that share the lock itself).
    const auto shares = [&] { return LockTableCount(*sb, "OFDLCK", "READ", -1) + LockTableCount(*sb, "FLOCK", "READ", 0); };
    looks.push_back(start_look());
    ASSERT_TRUE(WaitFor([&] { return shares() == 1; }));
    looks.push_back(start_look());
    ASSERT_TRUE(WaitFor([&] { return shares() == 2; }));

    Process update = sb->Start({updater}, vexa::test::busy::FromVolume());
    ASSERT_TRUE(WaitFor([&] { return LockTableHas(*sb, "FLOCK", "WRITE", update.Pid()) ||
                                     LockTableHas(*sb, "FLOCK", "WRITE", update.Pid(), true); }));
    const int found = started;  // the looks there when the update came
    // Looks go on coming, two at a time, each as one ends.
    while (started < found + 10) {
        if (!looks.front().Running()) {
            looks.front().Wait();
            looks.pop_front();
            looks.push_back(start_look());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(0, update.Wait());
    for (Process &p : looks) p.Wait();
    // The looks that came after the update gave way to it, so that it waited only for those it
    // found, which looked as ever.
    for (int i = 0; i < started; ++i) {
        Json look(json_tokener_parse(sb->ReadFile("/tmp/look-" + std::to_string(i) + ".json").value_or("").c_str()));
        ASSERT_TRUE(look) << i;
        if (i < found) EXPECT_EQ(At(look.get(), "update_running"), nullptr) << "look " << i;
        else EXPECT_NE(At(look.get(), "update_running"), nullptr) << "look " << i << " did not give way";
    }
}

/* A patch whose boot-loader script stops the flash phase until a line comes through the FIFO
 * "/tmp/go", so that a follower can start while the update runs. */
std::string PausedPatch(Sandbox &sb, bool root_unpacks)
{
    PatchFolder patch;
    patch.files = PatchFiles(sb, root_unpacks);
    patch.files["uboot_do_upd.sh"] = File("#!/bin/sh\n: > /tmp/paused\nread go < /tmp/go\n", 0755);
    patch.checksum = true;
    Shell(sb, "rm -f /tmp/go /tmp/paused; mkfifo -m 0600 /tmp/go");
    return sb.WritePatch(kPatchDir, patch);
}

/* A follower started inside the appliance, its output read as it comes. */
class Follower {
public:
    Follower(Sandbox &sb, const std::vector<std::string> &args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_.reset(fds[0]);
        RunOptions o;
        o.output_fd = fds[1];
        std::vector<std::string> command = {kStatus, "--follow"};
        command.insert(command.end(), args.begin(), args.end());
        process_ = sb.Start(command, o);
        close(fds[1]);
    }
    /* Waits (up to 20 s) for its first line: it follows the update from then on. */
    bool Following()
    {
        for (int i = 0; i < 200 && got_.find('\n') == std::string::npos; ++i) {
            struct pollfd p = {read_.get(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(read_.get(), buf, sizeof buf);
            if (n <= 0) break;
            got_.append(buf, static_cast<size_t>(n));
        }
        return got_.find('\n') != std::string::npos;
    }
    /* Everything it printed, once it ended, and its exit status. */
    int Finish(std::string *out)
    {
        *out = got_;
        char buf[4096];
        ssize_t n;
        while ((n = read(read_.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) out->append(buf, static_cast<size_t>(n));
        return process_.Wait();
    }
    Process &process() { return process_; }

private:
    struct Fd {
        int fd = -1;
        void reset(int f) { fd = f; }
        int get() const { return fd; }
        ~Fd() { if (fd >= 0) close(fd); }
    } read_;
    Process process_;
    std::string got_;
};

/* Starts the paused update and waits until it stops in its script, holding the update lock. */
Process StartPaused(Sandbox &sb, const std::string &updater)
{
    Process p = sb.Start({updater}, vexa::test::busy::FromVolume());
    EXPECT_TRUE(WaitFor([&] { return sb.Exists("/tmp/paused") || !p.Running(); }));
    EXPECT_TRUE(p.Running());
    return p;
}

void Release(Sandbox &sb)
{
    ASSERT_EQ(0, sb.RunFunction([] {
        const int fd = open("/tmp/go", O_WRONLY | O_CLOEXEC);
        const bool sent = fd >= 0 && write(fd, "go\n", 3) == 3;
        if (fd >= 0) close(fd);
        return sent ? 0 : 1;
    }));
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(StatusLiveTest, FollowShowsARunToItsVerdict)
{
    auto sb = Appliance();
    // Nothing runs and nothing ran: said at once.
    RunResult none = sb->Run({kStatus, "--follow"});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_EQ(none.out, "updater-status: no update on record\n  what to do: nothing to do\n");

    // A success, followed as lines (its output is a pipe), the follower itself traced where
    // strace is there: what it opens, locks and writes.
    std::string updater = PausedPatch(*sb, true);
    Process run = StartPaused(*sb, updater);
    const bool traced = vexa::test::Traced();
    Follower lines(*sb, {});
    Process traced_follow;
    if (traced)
        traced_follow = sb->Start({"/usr/bin/strace", "-f", "-qq", "-y", "-e", "trace=flock,fcntl,openat,write",
                                   "-o", "/tmp/follow.trace", kStatus, "--follow"});
    ASSERT_TRUE(lines.Following());
    if (traced) {
        ASSERT_TRUE(WaitFor([&] { return sb->Exists("/tmp/follow.trace"); }));
    }
    Release(*sb);
    EXPECT_EQ(0, run.Wait());
    std::string out;
    EXPECT_EQ(0, lines.Finish(&out)) << out;
    const std::vector<std::string> shown = Lines(out);
    ASSERT_GE(shown.size(), 4u) << out;
    EXPECT_EQ(shown.front(), "boot device (P) 0%") << out;  // where the run stopped in its script
    EXPECT_EQ(shown[shown.size() - 3], "done (R) 100%") << out;
    EXPECT_EQ(shown[shown.size() - 2], "updater-status: the last update succeeded (R 0)") << out;
    EXPECT_EQ(shown.back(), "  what to do: nothing to do; the staged system is unpacked at the next boot") << out;
    EXPECT_EQ(std::string::npos, out.find('\r'));
    if (traced) {
        const int traced_status = traced_follow.Wait();
        const std::string trace = sb->ReadFile("/tmp/follow.trace").value_or("");
        EXPECT_EQ(0, traced_status) << trace;
        std::istringstream calls(trace);
        for (std::string call; std::getline(calls, call);) {
            EXPECT_EQ(call.find("vexaupdate.lock"), std::string::npos) << "the update lock touched: " << call;
            if (call.find("flock(") != std::string::npos) {
                EXPECT_TRUE(call.find("update.progress>, LOCK_SH") != std::string::npos ||
                            call.find("update.progress>, LOCK_UN") != std::string::npos) << call;
            }
            if (call.find("openat(") != std::string::npos) {
                EXPECT_TRUE(call.find("O_WRONLY") == std::string::npos && call.find("O_RDWR") == std::string::npos &&
                            call.find("O_CREAT") == std::string::npos) << call;
            }
            if (call.find("write(") != std::string::npos) {
                EXPECT_EQ(call.find("write(1"), call.find("write(")) << call;
            }
        }
        EXPECT_NE(trace.find("update.progress>, LOCK_SH"), std::string::npos) << trace;
    }

    // The same patch again (the appliance has not restarted), followed as JSON.
    updater = PausedPatch(*sb, true);
    run = StartPaused(*sb, updater);
    Follower json(*sb, {"--json"});
    ASSERT_TRUE(json.Following());
    Release(*sb);
    EXPECT_EQ(0, run.Wait());
    out.clear();
    EXPECT_EQ(0, json.Finish(&out)) << out;
    const std::vector<std::string> objects = Lines(out);
    ASSERT_GE(objects.size(), 2u) << out;
    for (size_t i = 0; i < objects.size(); ++i) {
        Json o(json_tokener_parse(objects[i].c_str()));
        ASSERT_TRUE(o) << objects[i];
        const bool last = i + 1 == objects.size();
        EXPECT_EQ(Str(o.get(), "event"), last ? "verdict" : "progress") << objects[i];
        if (!last) {
            EXPECT_EQ(Str(o.get(), "pid"), std::to_string(run.Pid()));
            EXPECT_NE(Str(o.get(), "stage_words"), "(null)") << objects[i];
            continue;
        }
        EXPECT_EQ(Str(o.get(), "exit_status"), "0");
        EXPECT_EQ(Str(o.get(), "last_run.verdict"), "succeeded");
        EXPECT_EQ(Str(o.get(), "last_run.stage"), "R");
        EXPECT_EQ(Str(o.get(), "summary"), "the last update succeeded (R 0)");
    }

    // Nothing runs now: the last run's verdict at once.
    RunResult after = sb->Run({kStatus, "--follow", "--json"});
    EXPECT_EQ(after.exit_status, 0);
    EXPECT_EQ(Lines(after.out).size(), 1u) << after.out;
}

TEST_F(StatusLiveTest, FollowShowsAFailureAndAKill)
{
    auto sb = Appliance();
    // The root payload cannot be staged: rolled back, C 26.
    Process run = StartPaused(*sb, PausedPatch(*sb, false));
    Follower failing(*sb, {});
    ASSERT_TRUE(failing.Following());
    Release(*sb);
    EXPECT_EQ(26, run.Wait());
    std::string out;
    EXPECT_EQ(1, failing.Finish(&out)) << out;
    EXPECT_NE(out.find("staging (C) failed with code 26\n"), std::string::npos) << out;
    EXPECT_NE(out.find("updater-status: the last update failed (C 26): the new root file system could not be staged"),
              std::string::npos)
        << out;

    // Killed while its script runs: the follower notices its holder gone.
    run = StartPaused(*sb, PausedPatch(*sb, true));
    Follower killed(*sb, {"--json"});
    ASSERT_TRUE(killed.Following());
    run.Signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, run.Wait());
    out.clear();
    EXPECT_EQ(1, killed.Finish(&out)) << out;
    const std::vector<std::string> objects = Lines(out);
    ASSERT_FALSE(objects.empty());
    Json verdict(json_tokener_parse(objects.back().c_str()));
    ASSERT_TRUE(verdict) << out;
    EXPECT_EQ(Str(verdict.get(), "last_run.verdict"), "no_verdict") << out;
    EXPECT_EQ(Str(verdict.get(), "last_run.stage"), "P") << out;
    EXPECT_EQ(Str(verdict.get(), "summary").rfind("the last update ended without a verdict (killed, or a power cut) in boot device (P)", 0), 0u)
        << out;
    Release(*sb);  // the script the killed run started still waits
}

}  // namespace
