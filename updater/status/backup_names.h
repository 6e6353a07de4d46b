/* The names around the backup folder that say which backup a roll back may restore. */
#ifndef UPDT_STATUS_BACKUP_NAMES_H
#define UPDT_STATUS_BACKUP_NAMES_H

/* On the boot partition: the token and volume of the backup of the last run that wrote it. */
inline constexpr char kBackupRefName[] = "vexab@ckup.ref";
/* In the backup folder: what it was taken from, written once its images are flushed. */
inline constexpr char kBackupRecordName[] = "record";
/* On the update volume: a closed complete set kept for a person. */
inline constexpr char kBackupKeptFolder[] = "vexab@ckup.kept";

#endif
