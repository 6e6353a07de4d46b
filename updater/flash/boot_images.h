/* The boot images an update may bring, as one table: what each is called, whether the patch
 * holds it and must hold it. The flash phase fills a copy per run; the roll back reads it. */
#ifndef UPDT_BOOT_IMAGES_H
#define UPDT_BOOT_IMAGES_H

#include <stdint.h>

#include <array>

/* One boot image. */
struct PatchInfo {
    const char *name;    /* label: checksum lines, backup copy */
    const char *file;    /* name in the patch folder and on the boot partition */
    uint32_t start;      /* not used */
    int64_t data_len;    /* bytes the image occupies (allocated blocks x 512) */
    uint32_t part_size;  /* not used */
    int32_t balance;     /* not used */
    int32_t block_delta; /* not used */
    int32_t in_patch;    /* 1 when the patch holds file */
    int32_t required;    /* 1 when the patch must hold file */
};

inline constexpr int kBootImageCount = 8;
using BootImageTable = std::array<PatchInfo, kBootImageCount>;

/* The template every run starts from, in install order. The third record's label and file
 * differ; the fifth to seventh must not stay on the partition; the last is the checksum list,
 * which the install writes itself. */
inline constexpr BootImageTable kBootImageTemplate = {{
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.gz", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vender", 0, 0, 0, 0, 0, 0, 0},
    {"grub_cksum.vexa", "grub_cksum.vexa", 0, 0, 0, 0, 0, 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0, 0, 0},
    {"updater", "updater", 0, 0, 0, 0, 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0, 0, 0, 0, 0},
    {"checksum.vexa", "checksum.vexa", 0, 0, 0, 0, 0, 0, 0},
}};

/* The name under which the install copies the new list onto the partition before it takes
 * its own name. */
inline constexpr char kBootListCopyName[] = "checksum.vexa.new";

/* The folder below the update volume that holds the images the partition had before. */
inline constexpr char kBootBackupFolder[] = "vexab@ckup";
/* The name the backup folder takes once its set is no longer wanted, until it is removed. */
inline constexpr char kBootRetiredFolder[] = "vexab@ckup.retired";

/* How a removal opens the boot partition: the run's first opening checks its file system in
 * between (VEXABootCheckedUnlock). */
enum class BootOpen { kPlain, kChecked };
/* Removes file from the root of the boot partition, holding the partition meanwhile.
 * -1 when the partition cannot be opened or its check left errors; 0 when the file is absent
 * or removed; the removal's exit code (positive) when it failed. */
int VEXABootFileRemove(const char *file, BootOpen open = BootOpen::kPlain);
/* Fills in_patch and data_len of each record from the patch folder (the current directory)
 * and the held partition. 0, or -1 when a required image is missing or a status unreadable. */
int VEXABootInitPatch(PatchInfo *table, int count);
/* Copies the partition's images that the patch replaces into the backup folder. 0 or -1. */
int VEXABootBackupPatch(PatchInfo *table, int count);
/* Installs the patch's images and the new checksum list on the held partition. 0, -1, or
 * the version record's error code when a record cannot be read. */
int VEXABootInstallPatch(PatchInfo *table, int count, int small_update);
/* Puts the backed-up images back (an image without a backup is removed). 0 when every
 * image was restored, else -1. */
int VEXABootRestorePatch(PatchInfo *table, int count);
/* Verifies dir against its "checksum.vexa". 0 or -1. */
int VEXABootVerifyPatch(const char *dir);

#endif
