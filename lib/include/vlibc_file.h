/* Key-value configuration files, small file operations and the per-thread lock table. */
#ifndef VLIBC_FILE_H
#define VLIBC_FILE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* flags of VLIBCFileGetKeyValue: the last occurrence of the key wins (else the first). */
enum { VLIBC_KEY_VALUE_LAST = 0x1 };

/* One lock file of the calling thread. An id of 0 ends the table. */
typedef struct VLIBCFileLock {
    FILE *stream;     /* the lock file while this thread has it open, else NULL */
    const char *path; /* "/run/vexasdk/lock/lock_..." */
    uint32_t id;      /* identifying bit of the lock */
    int32_t mode;     /* lock state of this thread: both fields 0 when nothing is held */
    int32_t count;
} VLIBCFileLock;

/* Entries of a lock table, the end mark included. */
enum { VLIBC_FILE_LOCK_TABLE_SIZE = 29 };

/* Size the trimmed value needs (length + 1) with the value copied to buf; 0 when no line
 * gives the key a value (ERR_KEY_NOT_FOUND); -1 on failure. buf may be NULL with
 * buf_size 0 to ask for the size only. */
int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int buf_size, int flags);
/* 1 when the trimmed key part of line equals key, else 0. Writes a zero into line at the
 * "=" that ends its key part: pass a copy. */
int VLIBCFileLineKeyMatch(char *line, const char *key);
/* Replaces (or appends) the key's line atomically, keeping owner, group and mode. format
 * takes key then value and yields the whole line; NULL means "%s=%s\n". 1 or -1.
 * A symbolic link at path is read through and replaced by the new file; one that another
 * user may have planted in a sticky world-writable folder is replaced without being read. */
int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value,
                         const char *format);
/* 1 when the key's value equals expected ignoring case, 0 when it differs or cannot be
 * read, if_absent when the file gives the key no value. */
int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected,
                           int if_absent);
/* Strips tab, LF, CR and space around src, then one pair of enclosing double quotes.
 * In place when dst is NULL or src. Length of the result, or -1. */
int VLIBCStrTrimSpace(char *src, char *dst);

/* 1 when path names a regular file (symbolic links followed), else 0. */
int VLIBCFileIsRegular(const char *path);
/* 0 when a regular file exists at path afterwards (an existing one is left alone), -1. */
int VLIBCFileTouch(const char *path);

/* The calling thread's lock table (made on first use), or NULL. */
VLIBCFileLock *VLIBCFileLockTableGet(void);
/* Closes every open lock file of the calling thread. 0, or -1 when the table cannot be
 * had or a close failed. */
int VLIBCFileLockTableCloseAll(void);

#ifdef __cplusplus
}
#endif

#endif
