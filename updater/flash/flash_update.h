/* The flash phase of an update: the new boot images onto the boot partition, verified, then
 * the factory partition and the firmware; and the roll back that puts the old images back. */
#ifndef UPDT_FLASH_UPDATE_H
#define UPDT_FLASH_UPDATE_H

#include <functional>

#include "boot_images.h"
#include "phase_result.h"

/* Runs the phase from the patch folder (the absolute path the update stored when it entered
 * it) and comes back to the current directory. Fills images, which the roll back reads. Goes on,
 * or ends the run with its letter and code (with roll back where the old images must come back).
 * at_rest, when given, runs once: when the new images are installed and flushed and the
 * partition, let go, begins its rest before the first verification (never in a small update,
 * which does not verify). The run may use that time; the rest itself keeps its length. */
PhaseResult FlashUpdate(BootImageTable *images, const std::function<void()> &at_rest = {});

/* Runs the patch's "uboot_do_upd.sh" when it has one. -1 only when it could not be run. */
int VEXARedBootUpdCheckAndApply(void);

enum class RollBackResult {
    kNotOpened,   /* the boot partition could not be opened: nothing was done */
    kNotRestored, /* some image could not be put back: the backup is still the only copy */
    kRestored,    /* the old images are back on the disk */
};

/* Puts the images that images records back from the backup folder. */
[[nodiscard]] RollBackResult UPDTRollBackBootImages(BootImageTable *images);

/* Takes the update volume's backup folder out of use in one durable step (it is renamed to
 * "vexab@ckup.retired" and the volume flushed): from then on no run keeps its set. */
void UPDTRetireBackupFolder(void);
void UPDTRetireBackupFolderOn(const char *volume);
/* Removes the retired backup folder, when there is one. */
void UPDTRemoveRetiredBackup(void);
void UPDTRemoveRetiredBackupOn(const char *volume);
/* Removes "vexab@ckup.kept" of the update volume, once the partition holds a verified set. */
void UPDTRemoveKeptBackup(void);

/* Names no backup on the held boot partition: the run writes it without one (a group update),
 * so no later roll back may restore an earlier run's set. 0 or -1. */
int UPDTNameNoBackup(void);

#endif
