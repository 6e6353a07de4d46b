/* Streams a descriptor through the CRC in large blocks with a fixed, small buffer. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "cksum_crc.h"
#include "raii.h"

namespace vexa::cksum {

int CksumFd(int fd, int64_t limit, uint32_t *crc, uint64_t *size)
{
    // One 64-byte-aligned buffer of kStreamBlock bytes is reused for every read.
    UniqueMalloc<unsigned char> buf(static_cast<unsigned char *>(aligned_alloc(64, kStreamBlock)));
    if (!buf) {
        errno = ENOMEM;
        return -1;
    }
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // The register starts at 0, and the length is folded in only by CksumFinish after the last
    // byte.
    uint32_t reg = 0;
    uint64_t total = 0;
    for (;;) {
        size_t want = kStreamBlock;
        // With a limit, each read asks for no more than the bytes left up to limit + 1; with limit
        // 10 and total 4, want is 7, so at most 11 bytes are read in all.
        if (limit >= 0 && static_cast<uint64_t>(limit) + 1 - total < want)
            want = static_cast<size_t>(static_cast<uint64_t>(limit) + 1 - total);
        ssize_t n = read(fd, buf.get(), want);
        if (n < 0) {
            // An interrupted read is retried; any other error returns -1 with read's errno.
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        reg = CksumUpdate(reg, buf.get(), static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
        // Reached only once limit + 1 bytes are in, so the loop ends here instead of waiting for
        // end of file.
        if (limit >= 0 && total > static_cast<uint64_t>(limit)) break;
    }
    *crc = CksumFinish(reg, total);
    *size = total;
    return 0;
}

}  // namespace vexa::cksum
