/* The program's options read into the run state, and its usage text. */
#include "command_line.h"

#include <string.h>
#include <unistd.h>

#include <array>

#include "fixed_text.h"
#include "vlibc_error.h"
#include "vexa_paths.h"

namespace {

/* The banner's fixed texts are kept scrambled in the binary. */
constexpr char kScramble = 0x5A;

template <size_t N>
struct Scrambled {
    std::array<char, N> bytes{};
    consteval Scrambled(const char (&text)[N])
    {
        for (size_t i = 0; i < N; ++i) bytes[i] = static_cast<char>(text[i] ^ kScramble);
    }
    void Print(FILE *out) const
    {
        for (size_t i = 0; i + 1 < N; ++i) fputc(bytes[i] ^ kScramble, out);
    }
    static constexpr size_t length = N - 1;
};

constexpr Scrambled kBannerHead("Orvix update tool, ");
constexpr Scrambled kBannerTail(" (c) Orvix Systems, rights reserved.");
static_assert(decltype(kBannerHead)::length == 19);
static_assert(decltype(kBannerTail)::length == 36);

const char *const kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to VexaUpgrade.tar, default to mv hda1.tgz to VexaUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
};

/* A value that names a folder or a file is taken whole or refused: cut to fit its field it
 * would name another one (and the update's clean-up would remove another folder's files). */
template <size_t N>
bool TakeWhole(char (&field)[N], int option, const char *value)
{
    if (strlen(value) >= N) {
        VLOG_ERR("updater: value of option [%c] is too long", option);
        return false;
    }
    UPDTCopyCut(field, value);
    return true;
}

}  // namespace

void UPDTPrintUsage(FILE *out)
{
    kBannerHead.Print(out);
    fputs(__DATE__, out);
    kBannerTail.Print(out);
    fputc('\n', out);
    for (const char *line : kUsage) fprintf(out, "%s\n", line);
}

OptionsResult UPDTParseOptions(int argc, char *argv[], RunOptions *opts)
{
    optind = 0;  // start afresh, also when called more than once
    int c;
    while ((c = getopt(argc, argv, UPDT_OPTION_STRING)) != -1) {
        switch (c) {
        case 'h':
            return OptionsResult::kHelp;
        case 'g':
            opts->group_update = true;
            // eMMC machines have no room on the boot medium: the group update works in /tmp.
            if (opts->emmc_boot) UPDTCopyCut(opts->volume, VEXA_PATH_EMMC_VOLUME);
            break;
        case 'x':
            opts->decompress = true;
            break;
        case 's':
            opts->final_letter_s = true;
            break;
        case 'p':
            opts->report_mode = true;
            if (!TakeWhole(opts->prog_path, c, argv[0])) return OptionsResult::kBadOption;
            break;
        case 'v':
            if (!TakeWhole(opts->volume, c, optarg)) return OptionsResult::kBadOption;
            break;
        case 'r':
            opts->small_update = true;
            if (!TakeWhole(opts->volume, c, optarg)) return OptionsResult::kBadOption;
            break;
        case 'd':
            opts->check_disk = true;
            if (!TakeWhole(opts->volume, c, optarg)) return OptionsResult::kBadOption;
            break;
        case 'a':
            opts->check_recover = true;
            if (!TakeWhole(opts->recover_root, c, optarg)) return OptionsResult::kBadOption;
            break;
        case 'b':
        case 'f':
            // These take the third command-line word and act at once; they are meant to be
            // written first, as the option word followed by the directory word.
            if (!TakeWhole(opts->patch_dir, c, argc > 2 ? argv[2] : ""))
                return OptionsResult::kBadOption;
            return c == 'b' ? OptionsResult::kBios : OptionsResult::kFactory;
        case 'k':
            if (strcmp(optarg, "pre") == 0) {
                opts->hook_pre = true;
            } else if (strcmp(optarg, "post") == 0) {
                opts->hook_post = true;
            } else {
                VLOG_ERR("updater: invalid option for -k [pre/post]");
                return OptionsResult::kBadOption;
            }
            break;
        case 'l':
            // Only names the folder of the report's texts below texts/: cut like a display text.
            if (optarg[0] != '\0') UPDTCopyCut(opts->lang, optarg);
            break;
        default:
            VLOG_ERR("updater: invalid option [%c]", c);
            return OptionsResult::kBadOption;
        }
    }
    return OptionsResult::kDispatch;
}
