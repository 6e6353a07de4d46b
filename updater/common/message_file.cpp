/* UPDTStoreExtraMessage: the analysis' text for the user, under "extramsg" of the message file. */
#include "message_file.h"

#include "vexa_paths.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

void UPDTStoreExtraMessage(const char *text)
{
    if (VLIBCFileSetKeyValue(VEXA_PATH_MESSAGE, "extramsg", text, "%s=\"%s\"\n") < 0)
        VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
}
