/* Progress record, state files and the update log followed by the management interface. */
#ifndef UPDT_STATUS_FILES_H
#define UPDT_STATUS_FILES_H

#include <stddef.h>
#include <time.h>

#include <string>

#include "vexa_paths.h"


/* The update log's own lines, which updater-status reads back to tell the runs apart. */
#define UPDT_LOG_START "Start of the update..."
#define UPDT_LOG_TRANSITION "Upgrade from version "
#define UPDT_LOG_TRANSITION_TO " to version "
#define UPDT_LOG_SUCCESS "Congratulations!! The update has been completed!!"
#define UPDT_LOG_FAILURE "Failed to accomplish the update! (errno = " /* then the code and ")" */

/* Writes the record "%c:%d:      " (value capped at 100) over the start of the progress
 * file. Returns the result of UPDTWriteStateFile; callers ignore it. */
int UPDTSetProgress(char letter, int value);

/* Overwrites the start of a small state file under an exclusive lock, without truncating it.
 * Returns 0, -1 (cannot open or create), -2 (lock not obtained) or -3 (write failed). */
int UPDTWriteStateFile(const char *path, const char *text, int wait);

/* Appends "stamp<TAB>text" and a line end to the update log. */
void UPDTWriteUpdateLog(const char *text);

/* Formatting helpers behind the two writers above; snprintf results. */
int UPDTFormatProgress(char *buf, size_t size, char letter, int value);
int UPDTFormatUpdateLogLine(char *buf, size_t size, const char *text, time_t now);
/* The update log's time stamp of now ("%Y/%m/%d %H:%M:%S", local time); empty when the local
 * time cannot be computed. */
std::string UPDTFormatStamp(time_t now);

#endif
