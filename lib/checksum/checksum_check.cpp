/* VEXAChecksumCheck: the verification that the install and the recovery check use. */
#include "vexa_checksum.h"
#include "vlibc_error.h"

extern "C" int VEXAChecksumCheck(const char *dir)
{
    if (!dir || !*dir) {
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_NO_DIR);
        return VEXA_CKSUM_ERR_NO_DIR;
    }
    return VEXAChecksumVerify(dir, 0);
}
