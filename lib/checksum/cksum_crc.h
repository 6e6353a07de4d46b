/* The POSIX cksum CRC, computed in the process.
 *
 * The running value is the plain MSB-first CRC register (polynomial 0x04C11DB7, start 0);
 * CksumFinish appends the byte count and complements it, giving what "cksum" prints.
 * Three interchangeable kernels compute the same register: a slice-by-16 table, 128-bit
 * carry-less multiply folding (PCLMULQDQ) and 512-bit folding (VPCLMULQDQ). The fastest one
 * the processor supports is chosen on first use. */
#ifndef VEXA_CKSUM_CRC_H
#define VEXA_CKSUM_CRC_H

#include <stddef.h>
#include <stdint.h>

namespace vexa::cksum {

enum class Kernel { kTable, kClmul, kVpclmul };

/* Whether this processor (and this build) can run a kernel; kTable always can. */
bool KernelAvailable(Kernel kernel);
/* The kernel that CksumUpdate uses now. */
Kernel ActiveKernel();
/* Pins CksumUpdate to one kernel (tests compare every kernel with each other and with the
 * system's tool). Returns false, changing nothing, when the kernel is not available. */
bool ForceKernel(Kernel kernel);
/* Goes back to the automatic choice. */
void ResetKernel();

/* Continues the CRC register over len bytes. */
uint32_t CksumUpdate(uint32_t crc, const void *data, size_t len);
/* Appends the length (least significant byte first, no trailing zero bytes) and complements. */
uint32_t CksumFinish(uint32_t crc, uint64_t length);

/* Each kernel on its own, for the dispatcher and the tests. */
uint32_t CksumUpdateTable(uint32_t crc, const uint8_t *data, size_t len);
uint32_t CksumUpdateClmul(uint32_t crc, const uint8_t *data, size_t len);
uint32_t CksumUpdateVpclmul(uint32_t crc, const uint8_t *data, size_t len);

/* Size of the read buffer used to stream a file: large enough that system calls cost
 * little, small enough that the copied block and its source both stay in the processor's
 * second-level cache until the CRC has read it. */
inline constexpr size_t kStreamBlock = 256u << 10;

/* Reads fd to its end in kStreamBlock pieces and stores the finished CRC and the byte count.
 * With limit >= 0 it reads at most limit + 1 bytes (a count above limit then tells that the
 * file is longer), so that a file growing under the reader cannot keep it busy. Returns 0, or -1 with errno set (ENOMEM when no buffer could be had). */
int CksumFd(int fd, int64_t limit, uint32_t *crc, uint64_t *size);

}  // namespace vexa::cksum

#endif
