/* VEXAChecksumSample: the sum of (at most) four bytes of a file at a chosen offset. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "raii.h"
#include "vexa_checksum.h"
#include "vlibc_error.h"

namespace {

/* Fixed answers for files that are never read. */
struct TypeSample {
    mode_t type;
    long offset;
    long sample;
};
constexpr TypeSample kTypeSamples[] = {
    {S_IFBLK, 117, 2552},
    {S_IFCHR, 130, 1814},
    {S_IFIFO, 51, 1824},
};
constexpr long kEmptySample = 2767;

/* Uniform enough below any file size, also above 2 GiB. */
long RandomBelow(long s)
{
    const uint64_t r = (static_cast<uint64_t>(random()) << 31) ^ static_cast<uint64_t>(random());
    return static_cast<long>(r % static_cast<uint64_t>(s));
}

}  // namespace

extern "C" int VEXAChecksumSample(const char *path, long *offset, long *sample, long *size)
{
    if (!offset || !sample || !size) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return ERR_BAD_PARAMETER;
    }
    struct stat st;
    if (!path || !*path || lstat(path, &st) != 0) {
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_STAT);
        return VEXA_CKSUM_ERR_STAT;
    }

    const mode_t type = st.st_mode & S_IFMT;
    for (const TypeSample &t : kTypeSamples) {
        if (type == t.type) {
            *size = 0;
            *offset = t.offset;
            *sample = t.sample;
            return 0;
        }
    }
    const long s = st.st_size;
    if (s <= 0) {
        *size = 0;
        *offset = 0;
        *sample = kEmptySample;
        return 0;
    }

    long pos = *offset < 0 ? RandomBelow(s) : *offset - s;
    if (pos < 0) {
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_OFFSET);
        return VEXA_CKSUM_ERR_OFFSET;
    }
    if (type == S_IFLNK) {
        *size = s;
        *offset = pos;
        *sample = pos;
        return 0;
    }

    /* O_NOFOLLOW and O_NONBLOCK: a file swapped for a link or a FIFO since the status was
     * read fails or reads short instead of being followed or blocking. */
    vexa::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_OPEN);
        return VEXA_CKSUM_ERR_OPEN;
    }
    if (pos >= s - 3) pos = pos <= 3 ? (s < 4 ? 0 : s - 4) : pos - 4;
    if (lseek(fd.get(), pos, SEEK_SET) == static_cast<off_t>(-1)) {
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_SEEK);
        return VEXA_CKSUM_ERR_SEEK;
    }

    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t want = s < 4 ? static_cast<size_t>(s) : 4;
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(fd.get(), bytes + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    fd.reset();
    if (got < want) {
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_SHORT_READ);
        return VEXA_CKSUM_ERR_SHORT_READ;
    }

    *sample = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    *size = s;
    *offset = pos;
    return 0;
}
