/* VLIBCInfoKeyIsYes: a yes/no capability of the model, read from its info file. */
#include <strings.h>

#include "vlibc_file.h"
#include "vlibc_capability.h"
#include "vexa_paths.h"

extern "C" int VLIBCInfoKeyIsYes(const char *key)
{
    // "yes" and its terminator fit; any longer value fails to fit and counts as no.
    char value[5] = {};
    if (VLIBCFileGetKeyValue(VEXA_PATH_INFO_CONF, key, value, sizeof value, 0) <= 0)
        return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
