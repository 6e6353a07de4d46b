/* 128-bit folding steps shared by the carry-less multiply kernels.
 *
 * A 16-byte block is loaded byte-reversed, so that the register holds the block as a
 * polynomial with the first byte's top bit as x^127. Folding a register x forward by d bits
 * replaces x * x^d by hi(x) * (x^(d+64) mod P) + lo(x) * (x^d mod P): the same remainder
 * modulo P, in at most 96 bits. The last register is reduced by the table kernel. */
#ifndef VEXA_CKSUM_CLMUL_OPS_H
#define VEXA_CKSUM_CLMUL_OPS_H

#if defined(__x86_64__)

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "cksum_crc.h"
#include "cksum_tables.h"

#define VEXA_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

namespace vexa::cksum::clmul {

/* Low quadword x^d mod P, high quadword x^(d+64) mod P. */
struct FoldConst {
    uint64_t lo, hi;
};
template <unsigned D>
inline constexpr FoldConst kFold{XPowMod(D), XPowMod(D + 64)};

VEXA_CLMUL_TARGET static inline __m128i Const128(FoldConst k)
{
    return _mm_set_epi64x((long long)k.hi, (long long)k.lo);
}

VEXA_CLMUL_TARGET static inline __m128i Load128(const uint8_t *p)
{
    const __m128i rev = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), rev);
}

VEXA_CLMUL_TARGET static inline __m128i Fold128(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

/* The register of the first block also carries the CRC of everything before it. */
VEXA_CLMUL_TARGET static inline __m128i FirstBlock128(const uint8_t *p, uint32_t crc)
{
    return _mm_xor_si128(Load128(p), _mm_set_epi32((int)crc, 0, 0, 0));
}

/* Folds the remaining whole blocks into x, reduces x to the CRC register and finishes the
 * last partial block with the table. */
VEXA_CLMUL_TARGET static inline uint32_t Finish128(__m128i x, const uint8_t *p, size_t len)
{
    const __m128i k128 = Const128(kFold<128>);
    for (; len >= 16; p += 16, len -= 16) x = _mm_xor_si128(Fold128(x, k128), Load128(p));
    const __m128i rev = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    alignas(16) uint8_t block[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(block), _mm_shuffle_epi8(x, rev));
    return CksumUpdateTable(CksumUpdateTable(0, block, 16), p, len);
}

}  // namespace vexa::cksum::clmul

#endif
#endif
