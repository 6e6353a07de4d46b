/* The CRC and byte count fields that the checksum tool prints for a listed file. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "checksum_list.h"
#include "cksum_crc.h"
#include "raii.h"
#include "vexa_checksum.h"
#include "vlibc_error.h"

namespace vexa::checksum {

int ToolFieldsGet(const char *path, const struct stat &st, ToolFields *out)
{
    /* whole records: GCC 12 at -O3 falsely reports -Wrestrict when a literal is assigned to a
     * string member */
    switch (st.st_mode & S_IFMT) {
    case S_IFIFO:
    case S_IFCHR:
    case S_IFBLK:
        *out = ToolFields{"0", "0"};
        return 0;
    case S_IFLNK:
        *out = ToolFields{"0", std::to_string(st.st_size)};
        return 0;
    default: break;
    }

    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat now;
    if (!fd || fstat(fd.get(), &now) != 0) {
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_TOOL);
        return VEXA_CKSUM_ERR_TOOL;
    }
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        (now.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
        errno = ESTALE;
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_TOOL);
        return VEXA_CKSUM_ERR_TOOL;
    }
    uint32_t crc = 0;
    uint64_t size = 0;
    if (cksum::CksumFd(fd.get(), st.st_size, &crc, &size) != 0) {
        VLIBC_ERR_SET(VEXA_CKSUM_ERR_TOOL);
        return VEXA_CKSUM_ERR_TOOL;
    }
    out->crc = std::to_string(crc);
    out->size = std::to_string(size);
    return 0;
}

}  // namespace vexa::checksum
