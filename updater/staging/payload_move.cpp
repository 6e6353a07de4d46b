/* Moving the root archive and its companions into the update volume. */
#include <sys/stat.h>

#include <string>

#include "execute.h"
#include "path_join.h"
#include "payload_steps.h"
#include "run_state.h"
#include "shell_quote.h"
#include "vlibc_error.h"
#include "vexa_paths.h"

namespace {

struct Companion {
    const char *item;    /* in the patch folder */
    const char *staged;  /* in the volume */
};
constexpr Companion kCompanions[] = {
    {"packages", kStagedPackages},
    {"indexdb.txz", kStagedIndexdb},
    {"vexahdpack_img.txz", kStagedHdpackImg},
};

std::string MoveCommand(const char *item, const char *staged)
{
    std::string from, to;
    from = std::string(g_run_options.patch_dir) + "/" + item;
    to = std::string(g_run_options.volume) + "/" + staged;
    return std::string(VEXA_PATH_MV) + " -f " + vexa::ShellQuote(from) + " " + vexa::ShellQuote(to);
}

/* Whatever an earlier run or another user left at a staged name goes before the move: "mv"
 * puts its source into a folder of the target's name, and into the folder a symbolic link
 * there leads to, instead of replacing it. */
void ClearStagedName(const char *staged)
{
    char path[4096];
    if (vexa::PathJoin(path, sizeof(path), g_run_options.volume, staged)) UPDTRemoveEntry(path);
}

bool InPatch(const char *item)
{
    char path[4096];
    struct stat st;
    return vexa::PathJoin(path, sizeof(path), g_run_options.patch_dir, item) && lstat(path, &st) == 0;
}

}  // namespace

bool UPDTMoveRootArchive(char *staged, size_t staged_size)
{
    VLOG_ERR("Move hda1.tgz to %s", kStagedTarGz);
    if (!vexa::PathJoin(staged, staged_size, g_run_options.volume, kStagedTarGz)) return false;
    ClearStagedName(kStagedTarGz);
    const std::string cmd = MoveCommand(kRootArchive, kStagedTarGz);
    if (UPDTExecute(cmd.c_str()) < 0) {
        VLOG_ERR("UPDTExecute(%s) fail.", cmd.c_str());
        return false;
    }
    return true;
}

void UPDTMoveCompanions(void)
{
    for (const Companion &c : kCompanions) {
        if (!InPatch(c.item)) continue;
        ClearStagedName(c.staged);
        const std::string cmd = MoveCommand(c.item, c.staged);
        if (UPDTExecute(cmd.c_str()) < 0)
            VLOG_ERR("mv %s to %s/%s fail.", c.item, g_run_options.volume, c.staged);
    }
}
