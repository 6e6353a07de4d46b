/* demo: applies a sample patch, made with patchtool, to a simulated appliance with the real
 * updater, shows its progress as it moves, then the verdict and what changed.
 *   demo          an update that goes through
 *   demo --fail   an update whose root payload cannot be staged: the roll back
 * Exit status: 0 when the update ended as asked, 1 when it did not, 2 when the demo could not run. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <thread>

#include "demo.h"

using namespace vexa::sandbox;
using namespace vexa::demo;

namespace {

constexpr auto kSampleEvery = std::chrono::milliseconds(100);
/* A run that has not ended by then is stopped and reported as such. */
constexpr double kRunLimitSeconds = 300;
const char kProgressFile[] = "/tmp/update.progress";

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

Outcome RunUpdater(Sandbox &sb, const Setup &setup)
{
    const std::string updater = setup.patch_dir + "/upd@te";
    const bool terminal = isatty(STDOUT_FILENO);
    printf("$ %s      (inside the appliance; progress from %s)\n", updater.c_str(), kProgressFile);
    ProgressWatch watch(terminal);
    const auto t0 = Clock::now();
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    Process p = sb.Start({updater});
    watch.Start();
    Outcome o;
    while (p.Running()) {
        if (since() > kRunLimitSeconds) {
            o.timed_out = true;
            p.Signal(SIGKILL);
            break;
        }
        watch.Sample(sb.ReadFile(kProgressFile), since());
        std::this_thread::sleep_for(kSampleEvery);
    }
    o.exit_status = p.Wait();
    o.seconds = since();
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
