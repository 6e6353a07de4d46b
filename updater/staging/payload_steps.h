/* The steps of the root payload staging, one file each. */
#ifndef UPDT_PAYLOAD_STEPS_H
#define UPDT_PAYLOAD_STEPS_H

#include <stddef.h>
#include <stdint.h>

#include "staged_names.h"
#include "version_info.h"

/* The longest path the staging builds. */
inline constexpr size_t kPathMax = 4096;

/* The root archive in the patch folder. */
inline constexpr char kRootArchive[] = "hda1.tgz";

/* Slack kept free in the volume beside the extracted payload, in KiB. */
inline constexpr int64_t kPayloadSlackKiB = 10240;

/* true when the archive is to be decompressed into the volume; false when it is moved. */
bool UPDTPayloadShouldDecompress(const PatchVersionInfo &info, bool forced);

/* true when the volume, as it is now, has the room that rule asks for (logs nothing). */
bool UPDTPayloadFitsNow(const PatchVersionInfo &info);

/* The progress value C shows while the archive grows (0 when the expected size is unknown). */
int UPDTDecompressProgress(long long written_bytes, int64_t extract_size_kib);

/* Moves patch_dir/hda1.tgz to volume/VexaUpgrade.tar.gz. true on success. */
bool UPDTMoveRootArchive(char *staged, size_t staged_size);

/* Writes the list of an archive that an earlier run moved into the volume but did not list,
 * when the patch's own list shows it is the patch's archive; failures are logged only. */
void UPDTListMovedArchive(void);

/* Moves the companion archives that the patch has; failures are logged only. */
void UPDTMoveCompanions(void);

#endif
