/* UPDTRemoveStaged: a failed update leaves no payload for the next boot to unpack. */
#include <sys/stat.h>
#include <unistd.h>

#include "path_join.h"
#include "payload_steps.h"
#include "run_state.h"
#include "staging.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

namespace {

// Removes one staged file under the update volume. A name whose path does not fit, or that holds
// nothing, is passed over silently, so running the removal twice is quiet. lstat sees a link
// itself, so unlink removes the link and not what it names.
void RemoveStagedFile(const char *name)
{
    char path[kPathMax];
    struct stat st;
    if (!vexa::PathJoin(path, sizeof(path), g_run_options.volume, name) || lstat(path, &st) != 0) return;
    if (unlink(path) != 0) VLOG_ERR("unlink %s fail [%m]", path);
}

// Removes one staged folder by running rm -rf in its own process. Only a non-zero exit is logged.
void RemoveStagedFolder(const char *name)
{
    char path[kPathMax];
    struct stat st;
    if (!vexa::PathJoin(path, sizeof(path), g_run_options.volume, name) || lstat(path, &st) != 0) return;
    if (VLIBCExecl4(VEXA_PATH_RM, "-rf", path, nullptr, nullptr) != 0) VLOG_ERR("remove %s fail [%m]", path);
}

}  // namespace

// Each item is removed on its own: a failure is logged and the remaining items are still tried.
void UPDTRemoveStaged(void)
{
    RemoveStagedFile(kStagedTar);
    RemoveStagedFile(kStagedTarGz);
    RemoveStagedFolder(kStagedPackages);
    RemoveStagedFile(kStagedIndexdb);
    RemoveStagedFile(kStagedHdpackImg);
}
