/* VLIBCServiceCfgFileWrite: a configuration object written to its file whole or not at all. */
#include <errno.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>

#include "atomic_file.h"
#include "raii.h"
#include "servicecfg_internal.h"
#include "vexa_fs.h"

extern "C" int VLIBCServiceCfgFileWrite(const char *szPath, json_object *pObj)
{
    if (!szPath) {
        SERVICECFG_LOG_BAD_ARG("((void *)0) != szPath");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!pObj) {
        SERVICECFG_LOG_BAD_ARG("NULL != pObj");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }

    vexa::UniqueMalloc<char> copy(strdup(szPath));
    const char *dir = copy ? dirname(copy.get()) : nullptr;
    if (!dir) {
        VLOG_ERR("faild to get dir path [%s]", szPath);
        return -1;
    }
    if (VEXAFSMkdirP(dir, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        VLOG_ERR("VEXAFSMkdirP(%s) failed. " VLIBC_ERR_FMT " (%m)", dir, VLIBC_ERR_ARGS);
        return -1;
    }

    // Readers see the whole old file or the whole new one, never a part; a failed write
    // leaves no temporary file behind.
    vexa::AtomicFileAttrs attrs;
    attrs.mode = 0644;
    const uint32_t code = vexa::AtomicFileReplace(szPath, attrs, [pObj](FILE *out) {
        size_t len = 0;
        const char *text =
            json_object_to_json_string_length(pObj, JSON_C_TO_STRING_PRETTY, &len);
        return text && fwrite(text, 1, len, out) == len;
    });
    if (code) {
        VLIBC_ERR_SET(code);
        return -1;
    }
    return 0;
}
