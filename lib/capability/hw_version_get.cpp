/* VLIBCHwVersionGet: the hardware model name, without its "-j" suffix. */
#include <string.h>

#include "raii.h"
#include "vlibc_file.h"
#include "vlibc_capability.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

// Any line fails with -1 before reading when buf is null or size is not positive.
extern "C" int VLIBCHwVersionGet(char *buf, int size)
{
    if (!buf || size <= 0) return -1;
    // Cleared first, so a failed open leaves the caller an empty string alongside -1.
    memset(buf, 0, static_cast<size_t>(size));
    vexa::UniqueFile in(fopen(VEXA_PATH_HW_VERSION, "re"));
    if (!in) return -1;
    if (!VLIBCProcFgets(buf, size, in.get())) return -1;
    // The line is cut at its first "-j", so "AB-j" becomes "AB"; a line without "-j" is returned
    // whole.
    if (char *cut = strstr(buf, "-j")) *cut = '\0';
    return 0;
}
