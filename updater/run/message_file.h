/* The user-facing refusal text of the analysis ("extramsg" of the message file). */
#ifndef UPDT_MESSAGE_FILE_H
#define UPDT_MESSAGE_FILE_H

/* Stores text under "extramsg" in quoted form; the key-value setter's result (1 or -1). */
int UPDTSetExtraMessage(const char *text);
/* The same, with a failed write logged. */
void UPDTStoreExtraMessage(const char *text);

#endif
