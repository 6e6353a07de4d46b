/* VLIBCFileGetKeyValue: one key's value from a key-value file such as the info file. */
#include <stdio.h>
#include <sys/stat.h>

#include "key_value_lookup.h"
#include "raii.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

extern "C" int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int buf_size,
                                    int flags)
{
    if (flags < 0 || !path || !*path || !key || !*key || buf_size < 0 || (!buf && buf_size != 0)) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::UniqueFile in(fopen(path, "re"));
    struct stat st;
    // A directory opens for reading on Linux; it holds no keys and is no key-value file.
    if (!in || (fstat(fileno(in.get()), &st) == 0 && S_ISDIR(st.st_mode))) {
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    vexa::KeyValueLookup found = vexa::LookUpKeyValue(in.get(), key, buf, buf_size, flags);
    if (found.error) VLIBC_ERR_SET(found.error);
    return found.result;
}
