/* The update log: time-stamped lines that outlast the run, each synced to disk. */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vexa_paths.h"
#include "status_files.h"
#include "raii.h"
#include "vlibc_error.h"

std::string UPDTFormatStamp(time_t now)
{
    char stamp[64] = {0};
    struct tm local;
    if (localtime_r(&now, &local)) strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
    return stamp;
}

int UPDTFormatUpdateLogLine(char *buf, size_t size, const char *text, time_t now)
{
    return snprintf(buf, size, "%s\t%s", UPDTFormatStamp(now).c_str(), text);
}

void UPDTWriteUpdateLog(const char *text)
{
    if (!text) return;
    // The stamp takes 19 characters, the tab one more; the rest is room to spare.
    const size_t size = strlen(text) + 24;
    vexa::UniqueMalloc<char> line(static_cast<char *>(malloc(size)));
    if (!line) return;
    UPDTFormatUpdateLogLine(line.get(), size, text, time(nullptr));
    VLIBCErrorLogSet(VEXA_PATH_UPDATE_LOG, line.get());
}
