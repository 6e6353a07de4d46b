/* Where the flash phase finds an image: on the held boot partition, and in the backup folder
 * below the update volume. A path that does not fit is refused (false), never cut into another. */
#ifndef UPDT_BOOT_PATHS_H
#define UPDT_BOOT_PATHS_H

#include <stddef.h>

#include "boot_images.h"
#include "path_join.h"
#include "run_state.h"
#include "vexa_paths.h"

/* Longest path the flash phase forms. */
inline constexpr size_t kBootPathMax = 4096;

/* "/tmp/bootmnt/file". */
[[nodiscard]] inline bool UPDTBootMountPath(char *buf, size_t size, const char *file)
{
    return vexa::PathJoin(buf, size, VEXA_PATH_BOOT_MOUNT, file);
}

/* The update volume's "vexab@ckup". */
[[nodiscard]] inline bool UPDTBackupFolderPath(char *buf, size_t size)
{
    return vexa::PathJoin(buf, size, g_run_options.volume, kBootBackupFolder);
}

/* The backup copy of the image labelled label. */
[[nodiscard]] inline bool UPDTBackupImagePath(char *buf, size_t size, const char *label)
{
    char folder[kBootPathMax];
    return UPDTBackupFolderPath(folder, sizeof(folder)) && vexa::PathJoin(buf, size, folder, label);
}

#endif
