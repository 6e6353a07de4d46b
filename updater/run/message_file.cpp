/*
 * Writes the refusal text as the quoted "extramsg" key of the message file.
 */
#include "vexa_paths.h"
#include "message_file.h"

#include "status_files.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

int UPDTSetExtraMessage(const char *text)
{
    return VLIBCFileSetKeyValue(VEXA_PATH_MESSAGE, "extramsg", text, "%s=\"%s\"\n");
}

void UPDTStoreExtraMessage(const char *text)
{
    // Only a negative setter result counts as a failure here.
    if (UPDTSetExtraMessage(text) < 0)
        VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
}
