/* PCLMULQDQ kernel: four 128-bit registers folded 64 bytes at a time. */
#include "cksum_clmul_ops.h"
#include "cksum_crc.h"

namespace vexa::cksum {

#if defined(__x86_64__)

VEXA_CLMUL_TARGET uint32_t CksumUpdateClmul(uint32_t crc, const uint8_t *p, size_t len)
{
    using namespace clmul;
    // Fewer than 64 bytes cannot fill the four registers, so the table kernel handles them.
    if (len < 64) return CksumUpdateTable(crc, p, len);

    // The four registers hold consecutive 16-byte blocks; the incoming crc is XORed into the first
    // one only.
    __m128i x0 = FirstBlock128(p, crc);
    __m128i x1 = Load128(p + 16);
    __m128i x2 = Load128(p + 32);
    __m128i x3 = Load128(p + 48);
    p += 64;
    len -= 64;

    const __m128i k512 = Const128(kFold<512>);
    // Each pass folds every register forward 512 bits, past the 64 new bytes, and adds the next
    // block in its lane.
    for (; len >= 64; p += 64, len -= 64) {
        x0 = _mm_xor_si128(Fold128(x0, k512), Load128(p));
        x1 = _mm_xor_si128(Fold128(x1, k512), Load128(p + 16));
        x2 = _mm_xor_si128(Fold128(x2, k512), Load128(p + 32));
        x3 = _mm_xor_si128(Fold128(x3, k512), Load128(p + 48));
    }

    // The lanes merge by folding each forward by its distance from the last: x0 by 384 bits, x1 by
    // 256, x2 by 128, x3 as is.
    __m128i x = _mm_xor_si128(Fold128(x0, Const128(kFold<384>)), Fold128(x1, Const128(kFold<256>)));
    x = _mm_xor_si128(x, Fold128(x2, Const128(kFold<128>)));
    x = _mm_xor_si128(x, x3);
    // Finish128 folds the remaining whole blocks and leaves fewer than 16 bytes to the table.
    return Finish128(x, p, len);
}

#else

// Off x86-64 the name stays defined and computes the register with the table kernel.
uint32_t CksumUpdateClmul(uint32_t crc, const uint8_t *p, size_t len)
{
    return CksumUpdateTable(crc, p, len);
}

#endif

}  // namespace vexa::cksum
