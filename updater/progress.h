/* Progress record, state files and the update log followed by the management interface. */
#ifndef UPDT_PROGRESS_H
#define UPDT_PROGRESS_H

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_UPDATE_LOG "/var/log/vexaupdate.log"

int UPDTSetProgress(char letter, int value);
int UPDTWriteStateFile(const char *path, const char *text, int wait);
void UPDTWriteUpdateLog(const char *text);

#endif
