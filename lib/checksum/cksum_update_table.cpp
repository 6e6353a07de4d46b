/* Table kernel: slice-by-16, the fallback for processors without carry-less multiply. */
#include <string.h>

#include "cksum_crc.h"
#include "cksum_tables.h"

namespace vexa::cksum {

namespace {

inline uint32_t LoadBe32(const uint8_t *p)
{
    uint32_t v;
    // memcpy allows any alignment; the swap brings p[0] to the top byte, under the register's top
    // byte.
    memcpy(&v, p, sizeof v);
    return __builtin_bswap32(v);
}

}  // namespace

uint32_t CksumUpdateTable(uint32_t crc, const uint8_t *p, size_t len)
{
    const auto &t = kSlice;
    while (len >= 16) {
        const uint32_t a = crc ^ LoadBe32(p);
        const uint32_t b = LoadBe32(p + 4);
        const uint32_t c = LoadBe32(p + 8);
        const uint32_t d = LoadBe32(p + 12);
        // Each byte's table is the number of bytes after it in the block: p[0] uses t[15], p[15]
        // uses t[0].
        crc = t[15][a >> 24] ^ t[14][(a >> 16) & 0xff] ^ t[13][(a >> 8) & 0xff] ^ t[12][a & 0xff] ^
              t[11][b >> 24] ^ t[10][(b >> 16) & 0xff] ^ t[9][(b >> 8) & 0xff] ^ t[8][b & 0xff] ^
              t[7][c >> 24] ^ t[6][(c >> 16) & 0xff] ^ t[5][(c >> 8) & 0xff] ^ t[4][c & 0xff] ^
              t[3][d >> 24] ^ t[2][(d >> 16) & 0xff] ^ t[1][(d >> 8) & 0xff] ^ t[0][d & 0xff];
        p += 16;
        len -= 16;
    }
    while (len--) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
    return crc;
}

uint32_t CksumFinish(uint32_t crc, uint64_t length)
{
    // Length bytes go in low byte first until none remain: 300 (0x12C) feeds 0x2C then 0x01, and a
    // length of 0 feeds none.
    for (; length; length >>= 8) crc = (crc << 8) ^ kSlice[0][(crc >> 24) ^ (length & 0xff)];
    return ~crc;
}

}  // namespace vexa::cksum
