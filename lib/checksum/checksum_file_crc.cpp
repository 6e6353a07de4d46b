/* VEXAChecksumFileCrc: the CRC and byte count of one file, streamed in large blocks. */
#include <errno.h>
#include <fcntl.h>

#include "cksum_crc.h"
#include "raii.h"
#include "vexa_checksum.h"
#include "vlibc_error.h"

extern "C" int VEXAChecksumFileCrc(const char *path, uint32_t *crc, uint64_t *size)
{
    // Null or empty arguments fail before any file is touched, with errno set to EINVAL as well as
    // the recorded error.
    if (!path || !*path || !crc || !size) {
        errno = EINVAL;
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return ERR_BAD_PARAMETER;
    }
    vexa::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_OPEN);
        return VEXA_CKSUM_ERR_OPEN;
    }
    // A limit of -1 reads to end of file with no byte cap; crc receives the finished cksum value
    // and size the byte count.
    if (vexa::cksum::CksumFd(fd.get(), -1, crc, size) != 0) {
        // Recording the error may change errno, so the read's cause is saved and restored for the
        // caller.
        const int saved = errno;
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_TOOL);
        errno = saved;
        return VEXA_CKSUM_ERR_TOOL;
    }
    return 0;
}
