/* VLIBCVolumePathParse: the kind and number of the volume a path lies on. */
#include <stdlib.h>
#include <string.h>

#include "vexa_fs.h"
#include "vlibc_error.h"

namespace {

/* Longer prefixes first: "/volume" alone would swallow the others. */
constexpr struct {
    const char *prefix;
    int kind;
} kPrefixes[] = {
    {"/volumeX", VOL_KIND_X},
    {"/volumeUSB", VOL_KIND_USB},
    {"/volumeSATA", VOL_KIND_SATA},
    {"/volumeGluster", VOL_KIND_GLUSTER},
    {"/volume", VOL_KIND_INTERNAL},
};

/* A volume number: at least one digit, up to the end or a "/". */
bool IsNumberComponent(const char *s)
{
    const char *p = s;
    while (*p >= '0' && *p <= '9') ++p;
    return p != s && (*p == '\0' || *p == '/');
}

}  // namespace

int VLIBCVolumePathParse(const char *szPath, VOLUME_ID *pId)
{
    if (!szPath || !pId) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    for (const auto &p : kPrefixes) {
        size_t len = strlen(p.prefix);
        if (strncmp(szPath, p.prefix, len) != 0) continue;
        const char *rest = szPath + len;
        if ((p.kind == VOL_KIND_INTERNAL || p.kind == VOL_KIND_X) && !IsNumberComponent(rest))
            break;
        pId->number = atoi(rest);
        pId->kind = p.kind;
        return 1;
    }
    VLOG_DEBUG("NOT supported volume path: %s", szPath);
    VLIBC_ERR_SET(ERR_BAD_PARAMETER);
    return 0;
}
