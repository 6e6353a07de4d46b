#include "extramsg.h"

#include "progress.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

int UPDTSetExtraMessage(const char *text)
{
    return VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", text, "%s=\"%s\"\n");
}

void UPDTStoreExtraMessage(const char *text)
{
    if (UPDTSetExtraMessage(text) < 0)
        VLOG_ERR("Failed to VLIBCFileSetKeyValue" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
}
