#include <string.h>

#include "raii.h"
#include "vlibc_file.h"
#include "vlibc_proc.h"

extern "C" int VLIBCHwVersionGet(char *buf, int size)
{
    if (!buf || size <= 0) return -1;
    memset(buf, 0, static_cast<size_t>(size));
    vexa::UniqueFile in(fopen("/proc/sys/kernel/vexa_hw_version", "re"));
    if (!in) return -1;
    if (!VLIBCProcFgets(buf, size, in.get())) return -1;
    if (char *cut = strstr(buf, "-j")) *cut = '\0';
    return 0;
}
