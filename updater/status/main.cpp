/* updater-status: what the appliance holds and what the last update did. It only reads. */
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "looks.h"
#include "output.h"
#include "run_state.h"
#include "vexa_paths.h"

namespace {

constexpr char kUsage[] =
    "usage: updater-status [--json] [-v VOLUME]\n"
    "  Shows whether an update is running, what the last update did, the boot partition,\n"
    "  the backup of the boot images, what is staged for the next boot and the recovery copy.\n"
    "  --json       one JSON object with the keys of updater-status(8)\n"
    "  -v VOLUME    the update volume (default " VEXA_PATH_DEFAULT_VOLUME ")\n"
    "  -h, --help   this text\n"
    "Exit status: 0 nothing needs attention, 1 something does, 2 it could not look.\n";

/* The longest update volume the updater takes. */
constexpr size_t kVolumeMax = sizeof(RunOptions::volume) - 1;

}  // namespace

int main(int argc, char **argv)
{
    static const struct option kOptions[] = {
        {"json", no_argument, nullptr, 'j'},
        {"volume", required_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool json = false;
    std::string volume = VEXA_PATH_DEFAULT_VOLUME;
    int c;
    while ((c = getopt_long(argc, argv, "hv:", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'j': json = true; break;
        case 'v': volume = optarg; break;
        case 'h': fputs(kUsage, stdout); return 0;
        default: fputs(kUsage, stderr); return 2;
        }
    }
    if (optind != argc || volume.empty() || volume[0] != '/' || volume.size() > kVolumeMax) {
        fputs(kUsage, stderr);
        return 2;
    }
    while (volume.size() > 1 && volume.back() == '/') volume.pop_back();
    if (geteuid() != 0) {
        fputs("updater-status: must be run as root (it reads the boot partition)\n", stderr);
        return 2;
    }

    Status status;
    status.volume = volume;
    // Held to the end, so that no update starts while the look goes on; an update that does
    // start waits for it.
    UpdateLockLook lock;
    pid_t holder = 0;
    std::string why;
    const UpdateLockLook::State held = lock.Take(&holder, &why);
    LookAtRecords(&status);
    if (held == UpdateLockLook::State::kHeldByUpdate) {
        // No partition is opened while an update works on them.
        status.running = RunningUpdate{holder, status.progress};
    } else {
        if (held == UpdateLockLook::State::kUnavailable) status.notes.push_back(why + "; looked without it");
        status.boot = LookAtBootPartition(&status.notes);
        status.backup = LookAtBackup(volume, &status.notes);
        status.staged = LookAtStaged(volume, &status.notes);
        status.recovery = LookAtRecoveryCopy(&status.notes);
    }
    Summarize(&status);
    const std::string out = json ? StatusJson(status) : StatusText(status);
    fwrite(out.data(), 1, out.size(), stdout);
    if (fflush(stdout) != 0) return 2;
    return status.attention ? 1 : 0;
}
