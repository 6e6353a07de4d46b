/* updater-status: what the appliance holds and what the last update did. It only reads. */
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "follow.h"
#include "looks.h"
#include "run_state.h"
#include "vexa_paths.h"

namespace {

// Printed to stdout for -h, and to stderr before any exit 2 on bad arguments; the default volume
// is joined in by string literal concatenation.
constexpr char kUsage[] =
    "usage: updater-status [--json] [-v VOLUME]\n"
    "       updater-status --follow [--json]\n"
    "  Shows whether an update is running, what the last update did, the boot partition,\n"
    "  the backup of the boot images, what is staged for the next boot and the recovery copy.\n"
    "  --json       one JSON object with the keys of updater-status(8)\n"
    "  -v VOLUME    the update volume (default " VEXA_PATH_DEFAULT_VOLUME ")\n"
    "  --follow     follow the running update record by record to its verdict\n"
    "               (with --json, one JSON object per line)\n"
    "  -h, --help   this text\n"
    "Exit status: 0 nothing needs attention, 1 something does, 2 it could not look;\n"
    "with --follow: 0 the update succeeded, 1 it did not, 2 it could not follow.\n";

/* The longest update volume the updater takes. */
constexpr size_t kVolumeMax = sizeof(RunOptions::volume) - 1;

}  // namespace

int main(int argc, char **argv)
{
    static const struct option kOptions[] = {
        {"json", no_argument, nullptr, 'j'},
        {"volume", required_argument, nullptr, 'v'},
        {"follow", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool json = false, follow = false;
    std::string volume = VEXA_PATH_DEFAULT_VOLUME;
    int c;
    // Only -h and -v have short forms; --json and --follow come back as the val of their table
    // entries, and an unknown option or -v without its argument falls to the default case.
    while ((c = getopt_long(argc, argv, "hv:", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'j': json = true; break;
        case 'v': volume = optarg; break;
        case 'f': follow = true; break;
        case 'h': fputs(kUsage, stdout); return 0;
        default: fputs(kUsage, stderr); return 2;
        }
    }
    // Checked before trailing slashes are stripped, so they count toward kVolumeMax; the volume is
    // checked even with --follow, which never uses it.
    if (optind != argc || volume.empty() || volume[0] != '/' || volume.size() > kVolumeMax) {
        fputs(kUsage, stderr);
        return 2;
    }
    while (volume.size() > 1 && volume.back() == '/') volume.pop_back();
    // After the argument checks, so that --help and usage errors answer any user.
    if (geteuid() != 0) {
        fputs("updater-status: must be run as root (it reads the boot partition)\n", stderr);
        return 2;
    }
    // JSON when asked; otherwise the terminal form only when stdout is a terminal, and one record
    // per line when it is not.
    if (follow) return Follow(json ? FollowForm::kJson : isatty(STDOUT_FILENO) ? FollowForm::kTerminal : FollowForm::kLines);
    return LookOnce(volume, json);
}
