/* Which backup a roll back may restore from.
 *
 * The backup folder carries a record of what it holds ("record": a token, where and when it was
 * taken, and each image as it was on the partition), written once every image is on the disk.
 * The boot partition carries "vexab@ckup.ref": the token and the update volume of the backup
 * taken by the last run that wrote the partition, written before that run's first image write.
 * A backup is open (a roll back restores it; the next run keeps it) only while the partition
 * names it and its record vouches for it: every run that writes the partition names its own
 * backup, or none, and every ending that closes a backup retires the folder, so no later run
 * can take an older set for the one its partition came from. */
#ifndef UPDT_BOOT_BACKUP_RECORD_H
#define UPDT_BOOT_BACKUP_RECORD_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

/* The record in the backup folder and the reference on the boot partition. */
inline constexpr char kBackupRecordName[] = "record";
inline constexpr char kBootRefName[] = "vexab@ckup.ref";
/* Where a complete backup that no roll back may use is kept for a person, on the volume. */
inline constexpr char kBootKeptFolder[] = "vexab@ckup.kept";

/* One image as the partition had it: its copy's CRC and size, or none on the partition. */
struct BackupImage {
    std::string label;
    bool present = false;
    uint32_t crc = 0;
    uint64_t size = 0;
};

struct BackupRecord {
    std::string token;
    std::string taken;   /* local time, as the update log stamps it */
    std::string system;  /* the running system, "6.2-7321" */
    std::string patch;   /* what the run that took it installs */
    std::string update;  /* "full" or "small" */
    std::vector<BackupImage> images;

    const BackupImage *Find(std::string_view label) const;
};

/* The boot partition's reference: the backup of the last run that wrote it (volume empty when
 * that run kept none). */
struct BootRef {
    std::string token;
    std::string volume;
};

/* A new token: 32 lowercase hexadecimal digits, unique to this run. */
std::string UPDTNewBackupToken();
/* Whether text is such a token. */
bool UPDTValidBackupToken(std::string_view text);

/* A record's or a reference's text, as the files hold it. false when it is not one: no valid
 * token, or an image line that is no CRC and size ("absent" apart) or whose label is no plain
 * file name. */
bool UPDTParseBackupRecord(std::string_view text, BackupRecord *out);
bool UPDTParseBootRef(std::string_view text, BootRef *out);

/* The record of folder. false when there is none, or it is no regular file of ours, too large
 * or without a token. */
bool UPDTReadBackupRecord(const char *folder, BackupRecord *out);
/* Writes the record into folder under a temporary name, flushes it and renames it in. */
bool UPDTWriteBackupRecord(const char *folder, const BackupRecord &record);
/* Whether folder holds exactly what its record says: each present image with its CRC and size,
 * no file for an absent one. why: the first image that does not. */
bool UPDTBackupRecordVerifies(const char *folder, const BackupRecord &record, std::string *why = nullptr);

/* The reference on the partition mounted at mount. false when there is none or it is unreadable. */
bool UPDTReadBootRef(const char *mount, BootRef *out);
/* Puts ref on the partition mounted at mount: copied under a temporary name, flushed, renamed in
 * and the folder flushed. */
bool UPDTWriteBootRef(const char *mount, const BootRef &ref);

#endif
