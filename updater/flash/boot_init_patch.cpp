/* VEXABootInitPatch: which images the patch brings, and the room each takes. */
#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>

#include "boot_images.h"
#include "boot_paths.h"
#include "vlibc_error.h"

namespace {

constexpr int64_t kBlockBytes = 512;

}  // namespace

int VEXABootInitPatch(PatchInfo *table, int count)
{
    if (!table) return -1;
    for (int i = 0; i < count; ++i) {
        PatchInfo &image = table[i];
        struct stat st;
        if (stat(image.file, &st) == 0) {
            image.in_patch = 1;
            image.data_len = static_cast<int64_t>(st.st_blocks) * kBlockBytes;
            continue;
        }
        if (errno != ENOENT) {
            syslog(LOG_ERR, "%s(%d): failed to stat file %s", __func__, __LINE__, image.file);
            return -1;
        }
        image.in_patch = 0;
        if (image.required) {
            VLOG_ERR("Lake of %s for upgrade", image.file);
            return -1;
        }
        // An image the patch leaves alone keeps the room it takes on the partition now.
        char installed[kBootPathMax];
        if (!UPDTBootMountPath(installed, sizeof(installed), image.file)) return -1;
        if (stat(installed, &st) == 0) {
            image.data_len = static_cast<int64_t>(st.st_blocks) * kBlockBytes;
        } else if (errno == ENOENT) {
            image.data_len = 0;
        } else {
            VLOG_ERR("Failed to stat file %s", installed);
            return -1;
        }
    }
    return 0;
}
