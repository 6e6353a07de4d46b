/* VLIBCFileCheckKeyValue: does a key of a key-value file hold the expected value? */
#include <strings.h>

#include "vlibc_error.h"
#include "vlibc_file.h"

extern "C" int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected,
                                      int if_absent)
{
    if (!path || !key || !expected) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    char value[512] = {};
    // Flags 0 stops at the first line setting the key; a value of 512 bytes or more does not fit,
    // fails the lookup and reads as no match.
    int rc = VLIBCFileGetKeyValue(path, key, value, sizeof value, 0);
    if (rc < 0) {
        VLOG_DEBUG("VLIBCFileGetKeyValue(%s) failed " VLIBC_ERR_FMT, key, VLIBC_ERR_ARGS);
        return 0;
    }
    // This happens only when no line gives the key a value.
    if (rc == 0) return if_absent;
    return strcasecmp(value, expected) == 0 ? 1 : 0;
}
