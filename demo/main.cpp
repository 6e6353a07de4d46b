/* demo: applies a sample patch, made with patchtool, to a simulated appliance with the real
 * updater, shows its progress as it moves, then the verdict and what changed.
 *   demo          an update that goes through
 *   demo --fail   an update whose root payload cannot be staged: the roll back
 * Exit status: 0 when the update ended as asked, 1 when it did not, 2 when the demo could not run. */
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "demo.h"

using namespace vexa::sandbox;
using namespace vexa::demo;

namespace {

/* How often the bar is redrawn on a terminal while no record comes. */
constexpr int kRedrawEveryMs = 100;
/* A run that has not ended by then is stopped and reported as such. */
constexpr double kRunLimitSeconds = 300;
const char kProgressFile[] = "/tmp/update.progress";
const char kStatus[] = "/.sandbox/bin/updater-status";

int Usage(FILE *to, int rc)
{
    fprintf(to,
            "usage: demo [--fail]\n"
            "Applies a sample patch to a simulated appliance with the real updater and shows the\n"
            "progress, the verdict and what changed. --fail: an update whose root payload cannot be\n"
            "staged (the update volume is too small), to show the roll back.\n"
            "Needs root (the appliance is made of loop devices and mounts in a private namespace).\n"
            "Exit status: 0 the update ended as asked, 1 it did not, 2 the demo could not run.\n");
    return rc;
}

void Introduce(const Setup &s)
{
    printf("== Demo: a system update applied to a simulated appliance%s ==\n\n", s.fail ? " (--fail)" : "");
    printf("Appliance: %s;", s.appliance.c_str());
    for (const Volume &v : s.scenario.volumes) printf(" %s %llu MiB", v.path.c_str(), (unsigned long long)v.size_mib);
    printf(".\n");
    if (s.fail)
        printf("The patch lies on /volume2; the update volume /volume1 is too small for its root payload.\n");
    printf("\n");
}

/* Waits until the updater holds the update lock, or has ended: "updater-status --follow"
 * follows the lock's holder, and reports the last run at once when there is none. */
void WaitForTheLock(Sandbox &sb, Process &updater, double limit)
{
    const auto t0 = Clock::now();
    const std::string pid = std::to_string(updater.Pid());
    while (updater.Running() && std::chrono::duration<double>(Clock::now() - t0).count() < limit) {
        std::istringstream table(sb.ReadFile("/proc/locks").value_or(""));
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string id, kind, advisory, mode, holder;
            fields >> id >> kind >> advisory >> mode >> holder;
            if (kind == "FLOCK" && mode == "WRITE" && holder == pid) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Outcome RunUpdater(Sandbox &sb, const Setup &setup)
{
    const std::string updater = setup.patch_dir + "/upd@te";
    const bool terminal = isatty(STDOUT_FILENO);
    printf("$ %s      (inside the appliance; followed with %s --follow --json)\n", updater.c_str(), kStatus);
    ProgressWatch watch(terminal);
    const auto t0 = Clock::now();
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    Process p = sb.Start({updater});
    watch.Start();
    Outcome o;
    WaitForTheLock(sb, p, kRunLimitSeconds);

    // Each record as the follower prints it, one JSON object per line, read as it comes.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    RunOptions follow_options;
    follow_options.output_fd = fds[1];
    Process follow = sb.Start({kStatus, "--follow", "--json"}, follow_options);
    close(fds[1]);
    std::string pending;
    for (bool open = true; open;) {
        if (since() > kRunLimitSeconds) {
            o.timed_out = true;
            p.Signal(SIGKILL);
            follow.Signal(SIGKILL);
            break;
        }
        p.Running();  // drains the appliance's system log, which the updater would block on when full
        struct pollfd in = {fds[0], POLLIN, 0};
        if (poll(&in, 1, kRedrawEveryMs) <= 0) {
            watch.Sample(std::nullopt, since());
            continue;
        }
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) open = n < 0 && errno == EINTR;
        if (n > 0) pending.append(buf, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            watch.Sample(FollowedRecord(pending.substr(0, end)), since());
    }
    close(fds[0]);
    follow.Wait();
    o.exit_status = p.Wait();
    o.seconds = since();
    // A run that ended before the follower began shows its last record all the same.
    watch.Sample(sb.ReadFile(kProgressFile), o.seconds);
    watch.Finish(o.seconds);
    o.last = watch.Last();
    o.stages = watch.Stages();
    return o;
}

}  // namespace

int main(int argc, char **argv)
{
    bool fail = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--fail")) fail = true;
        else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return Usage(stdout, 0);
        else return Usage(stderr, 2);
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    UseBinDirOfThisProgram();
    std::string why;
    if (!Available(&why)) {
        fprintf(stderr, "demo: the appliance sandbox is unavailable: %s\n", why.c_str());
        return 2;
    }
    try {
        const Setup setup = MakeSetup(fail);
        Introduce(setup);
        Sandbox sb(setup.scenario);
        if (!MakeSamplePatch(sb, setup)) return 2;
        const Tree boot_before = sb.BootFiles(2);
        printf("\n");
        const Outcome outcome = RunUpdater(sb, setup);
        return Report(sb, setup, outcome, boot_before) ? 0 : 1;
    } catch (const std::exception &e) {
        fprintf(stderr, "demo: %s\n", e.what());
        return 2;
    }
}
