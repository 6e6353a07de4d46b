/* The staging of the root payload: the new root archive and its companions are put into the
 * update volume under fixed names for the next boot, with a checksum list for the archive;
 * first the patch's own files are copied to the system partition for a later migration. */
#ifndef UPDT_STAGING_H
#define UPDT_STAGING_H

#include "phase_result.h"
#include "root_decompression.h"
#include "version_info.h"

/* The staging step of an update: goes on, or ends the run with C, 61 (the recovery copy on a
 * dual-head system) or C, 26 (the root payload), both with roll back. It waits for a
 * decompression started ahead, or decompresses with decompression itself. */
PhaseResult UPDTStageRootPayload(const PatchVersionInfo &info, RootDecompression *decompression);

/* Starts the root archive's decompression ahead of the staging step (while the boot partition
 * rests before its verification) when the staging will decompress it and the volume has the
 * room for it now; otherwise nothing, and the staging step decides as it always does. */
void UPDTDecompressAhead(const PatchVersionInfo &info, RootDecompression *decompression);

/* Copies the patch's own files (the current folder is the patch) and their checksum lines to
 * "/tmpRoot/.vexa/patch" on the system partition. true on success; "/tmpRoot" is unmounted
 * on every way out. */
bool UPDTBackupRecoveryImages(void);

/* Writes the one-line "checksum.vexa" beside the staged archive. true on success. */
bool UPDTWriteStagedChecksum(const char *staged);

/* Removes the staged items from the update volume (its checksum list stays). */
void UPDTRemoveStaged(void);

#endif
