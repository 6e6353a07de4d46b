/* Last-error record and the logging convention shared by the library and the program. */
#ifndef VLIBC_ERROR_H
#define VLIBC_ERROR_H

#include <stdint.h>
#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ERR_BUF_TOO_SMALL = 0x0100,
    ERR_OUT_OF_MEMORY = 0x0200,
    ERR_FILE_NOT_FOUND = 0x0700,
    ERR_EXISTS_NOT_DIR = 0x0800,
    ERR_OPEN_FAILED = 0x0900,
    ERR_WRITE_FAILED = 0x0B00,
    ERR_BAD_PARAMETER = 0x0D00,
    ERR_KEY_NOT_FOUND = 0x2000,
    ERR_STAT_FAILED = 0x2700,
    ERR_RENAME_FAILED = 0x2800,
    ERR_SYSTEM = 0x2A00,
    ERR_MKDIR_FAILED = 0x3C00,
    ERR_JSON_FORMAT = 0x4000,
    ERR_UNICODE = 0x8000,
    ERR_ACCESS = 0x8100,
    ERR_FORK_FAILED = 0x9700,
    ERR_NOT_DIR = 0xA100,
    ERR_DUMP_TOO_LONG = 0xBF00,
    ERR_PCLOSE = 0xE300,
};

void VLIBCErrSet(uint32_t code, const char *file, int line);
uint32_t VLIBCErrGet(void);
const char *VLIBCErrGetFile(void);
int VLIBCErrGetLine(void);

/* Appends text and one newline to path, then syncs. 0 or -1. */
int VLIBCErrorLogSet(const char *path, const char *text);

#ifdef __cplusplus
}
#endif

/* Records a failure at the calling site. */
#define VLIBC_ERR_SET(code) VLIBCErrSet((code), __FILE__, __LINE__)

/* Every message starts with the file and line of the logging call. */
#define VLOG(prio, fmt, ...) \
    syslog((prio), "%s:%d " fmt, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_ERR(fmt, ...) VLOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_DEBUG(fmt, ...) VLOG(LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)

/* Suffix printed after a failed library call: "[0x%04X %s:%d]". */
#define VLIBC_ERR_FMT "[0x%04X %s:%d]"
#define VLIBC_ERR_ARGS \
    (unsigned)VLIBCErrGet(), (VLIBCErrGetFile() ? VLIBCErrGetFile() : "(null)"), VLIBCErrGetLine()

#endif
