/* Checksum lists ("checksum.vexa"): the sample of a file, the verifier, and the CRC and
 * byte count that "/usr/bin/cksum" "-o" "3" prints, computed in the process. */
#ifndef VEXA_CHECKSUM_H
#define VEXA_CHECKSUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the checksum operations (0 is success). */
enum {
    VEXA_CKSUM_ERR_OPEN = 0x0900,       /* list, sampled file or scratch cannot be opened */
    VEXA_CKSUM_ERR_SHORT_READ = 0x0A00, /* fewer sample bytes read than asked */
    VEXA_CKSUM_ERR_WRITE = 0x0B00,      /* the tool's line was not written whole */
    VEXA_CKSUM_ERR_SEEK = 0x2600,       /* seeking to the sample offset failed */
    VEXA_CKSUM_ERR_STAT = 0x2700,       /* link status of a listed file unreadable */
    VEXA_CKSUM_ERR_NO_DIR = 0x3100,     /* directory argument absent or empty */
    VEXA_CKSUM_ERR_OFFSET = 0x3200,     /* field 4 smaller than the file's size */
    VEXA_CKSUM_ERR_MISMATCH = 0x3800,   /* list malformed, incomplete or not matching */
    VEXA_CKSUM_ERR_TOOL = 0x8100,       /* the CRC of a listed file could not be computed */
};

#define VEXA_CKSUM_LIST_NAME "checksum.vexa"
/* Longest line of a list, its line end included. */
#define VEXA_CKSUM_LINE_MAX 511
/* Longest path of the list or of a listed file. */
#define VEXA_CKSUM_PATH_MAX 255

/* Sample of a file: the sum of four of its bytes at an offset. offset is in and out: a
 * negative value asks for a new random offset, otherwise it is the stored field 4 (size plus
 * offset). Fills sample and size. Returns 0 or an error code. */
int VEXAChecksumSample(const char *path, long *offset, long *sample, long *size);

/* Verifies dir/checksum.vexa; with strict the list must end with its totals line.
 * Returns 0 or an error code. */
int VEXAChecksumVerify(const char *dir, int strict);

/* VEXAChecksumVerify without strict; an absent or empty dir returns 0x3100. */
int VEXAChecksumCheck(const char *dir);

/* The POSIX CRC and byte count of a file, as "cksum" prints them (symbolic links are
 * followed, as the tool does). Returns 0, 0x0900 when the file cannot be opened, or 0x8100
 * when reading it fails; errno tells why. */
int VEXAChecksumFileCrc(const char *path, uint32_t *crc, uint64_t *size);

#ifdef __cplusplus
}
#endif

#endif
