/*
 * Writes text as a double-quoted "extramsg" value in the message file, returning the setter's
 * result.
 */
#include "extramsg.h"

#include "progress.h"
#include "vlibc_file.h"

int UPDTSetExtraMessage(const char *text)
{
    return VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", text, "%s=\"%s\"\n");
}
