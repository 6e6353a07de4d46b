/* The backup's record and the boot partition's reference to it, read and checked. */
#ifndef UPDT_STATUS_BACKUP_RECORD_H
#define UPDT_STATUS_BACKUP_RECORD_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status_model.h"

/* "vexab@ckup.ref" in the boot partition's root open at root, into look->ref (or ref_why). */
void ReadBackupRef(int root, BootLook *look);

/* The record's fields and its images; nothing, with why, when it is not a record an update
 * reads, or names no image. */
std::optional<BackupRecord> ParseBackupRecord(std::string_view text, std::string *why);

/* Each recorded image checked in the backup folder open at folder: a regular file of that name
 * with that CRC and size (read once, within its size); an absent one needs nothing. What does
 * not verify, in words ("zImage (does not match its record)"). */
std::vector<std::string> VerifyRecordedImages(int folder, const std::vector<BackupImage> &images);

#endif
