/* Constants shared by the CRC kernels: the polynomial, x^n mod P, and the byte tables. */
#ifndef VEXA_CKSUM_TABLES_H
#define VEXA_CKSUM_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include <array>

namespace vexa::cksum {

inline constexpr uint32_t kPoly = 0x04C11DB7u;

/* x^n mod P, the remainder of degree below 32. */
constexpr uint64_t XPowMod(unsigned n)
{
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kPoly : r << 1;
    return r;
}

/* Table t holds, for each byte value b, the register after b followed by t zero bytes. */
using SliceTables = std::array<std::array<uint32_t, 256>, 16>;

constexpr SliceTables MakeSliceTables()
{
    SliceTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b << 24;
        for (int i = 0; i < 8; ++i) c = (c & 0x80000000u) ? (c << 1) ^ kPoly : c << 1;
        t[0][b] = c;
    }
    for (size_t k = 1; k < t.size(); ++k)
        for (uint32_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
    return t;
}

inline constexpr SliceTables kSlice = MakeSliceTables();

}  // namespace vexa::cksum

#endif
