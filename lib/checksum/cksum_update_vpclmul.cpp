/* VPCLMULQDQ kernel: four 512-bit registers folded 256 bytes at a time. */
#include "cksum_clmul_ops.h"
#include "cksum_crc.h"

namespace vexa::cksum {

#if defined(__x86_64__)

#define VEXA_VPCLMUL_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3")))

namespace {

using clmul::FoldConst;
using clmul::kFold;

// The same pair goes in all four lanes, so each 128-bit lane folds with the same constant.
VEXA_VPCLMUL_TARGET inline __m512i Const512(FoldConst k)
{
    const auto lo = (long long)k.lo, hi = (long long)k.hi;
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

/* Each 128-bit lane byte-reversed on its own: lane 0 holds the first 16 bytes. */
VEXA_VPCLMUL_TARGET inline __m512i Load512(const uint8_t *p)
{
    const long long lo = 0x08090a0b0c0d0e0f, hi = 0x0001020304050607;
    const __m512i rev = _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), rev);
}

/* fold(x) ^ y in one step: 0x96 is the three-way exclusive or. */
VEXA_VPCLMUL_TARGET inline __m512i FoldXor512(__m512i x, __m512i k, __m512i y)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), y, 0x96);
}

}  // namespace

VEXA_VPCLMUL_TARGET uint32_t CksumUpdateVpclmul(uint32_t crc, const uint8_t *p, size_t len)
{
    using namespace clmul;
    // Under 256 bytes the four registers cannot all be filled, so the 128-bit kernel takes the
    // whole buffer.
    if (len < 256) return CksumUpdateClmul(crc, p, len);

    // The CRC goes into the top 32 bits of lane 0, which after the byte reversal hold the first
    // four input bytes.
    __m512i z0 = _mm512_xor_si512(
        Load512(p), _mm512_inserti32x4(_mm512_setzero_si512(), _mm_set_epi32((int)crc, 0, 0, 0), 0));
    __m512i z1 = Load512(p + 64);
    __m512i z2 = Load512(p + 128);
    __m512i z3 = Load512(p + 192);
    p += 256;
    len -= 256;

    // Each pass carries every register 256 bytes on, and the constant's argument is that stride in
    // bits.
    const __m512i k2048 = Const512(kFold<2048>);
    for (; len >= 256; p += 256, len -= 256) {
        z0 = FoldXor512(z0, k2048, Load512(p));
        z1 = FoldXor512(z1, k2048, Load512(p + 64));
        z2 = FoldXor512(z2, k2048, Load512(p + 128));
        z3 = FoldXor512(z3, k2048, Load512(p + 192));
    }

    // The registers hold consecutive 64-byte blocks, so z0, z1 and z2 lie 192, 128 and 64 bytes
    // before z3 and fold onto it.
    __m512i z = FoldXor512(z0, Const512(kFold<1536>), z3);
    z = FoldXor512(z1, Const512(kFold<1024>), z);
    z = FoldXor512(z2, Const512(kFold<512>), z);
    const __m512i k512 = Const512(kFold<512>);
    // At most three whole 64-byte blocks remain here; fewer than 64 trailing bytes are left for
    // Finish128.
    for (; len >= 64; p += 64, len -= 64) z = FoldXor512(z, k512, Load512(p));

    /* Lanes 0..2 folded onto lane 3, which lies 48, 32 and 16 bytes further on. */
    alignas(64) __m128i lane[4];
    _mm512_store_si512(lane, z);
    __m128i x = _mm_xor_si128(lane[3], Fold128(lane[0], Const128(kFold<384>)));
    x = _mm_xor_si128(x, Fold128(lane[1], Const128(kFold<256>)));
    x = _mm_xor_si128(x, Fold128(lane[2], Const128(kFold<128>)));
    return Finish128(x, p, len);
}

#else

// This build has no VPCLMULQDQ path, so the table kernel does all the work.
uint32_t CksumUpdateVpclmul(uint32_t crc, const uint8_t *p, size_t len)
{
    return CksumUpdateTable(crc, p, len);
}

#endif

}  // namespace vexa::cksum
