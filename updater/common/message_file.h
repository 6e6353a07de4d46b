/* The user-facing refusal text of the analysis ("extramsg" of the message file). */
#ifndef UPDT_MESSAGE_FILE_H
#define UPDT_MESSAGE_FILE_H

/* Stores text under "extramsg" in quoted form; a failed write is logged, never fatal. */
void UPDTStoreExtraMessage(const char *text);

#endif
