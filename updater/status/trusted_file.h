/* Files the updater writes where others can write too ("/tmp"), or that grow without end (the
 * update log): a look reads one only when the updater could have written it, and only within a
 * bound, so that a planted or swollen file is neither believed nor a cost. */
#ifndef UPDT_STATUS_TRUSTED_FILE_H
#define UPDT_STATUS_TRUSTED_FILE_H

#include <stddef.h>
#include <time.h>

#include <string>

struct TrustedRead {
    enum class State { kAbsent, kRead, kNotBelieved, kUnreadable };
    State state = State::kAbsent;
    std::string text;
    std::string why;           /* kNotBelieved, kUnreadable: what the file is, in words */
    struct timespec mtime = {};
};

/* path read whole when it is a regular file reached without a link, with one name, owned by
 * this (root) user, written by no one else, and of at most max_bytes; its access time is left
 * as it was. With shared_lock, read under the file's shared flock (taken without waiting
 * long: the updater gives up a record whose lock it cannot have within milliseconds), so that
 * no record is half written; without the lock the bytes are read all the same. */
TrustedRead ReadTrustedFile(const char *path, size_t max_bytes, bool shared_lock);

/* The same checks but the size; only the last max_bytes are read, from the first whole line
 * among them. */
TrustedRead ReadTrustedTail(const char *path, size_t max_bytes);

/* name in the folder open at dirfd, read whole when it is a regular file (not a link, not a FIFO)
 * of at most max_bytes; for files on file systems only root writes (the boot partition, a
 * backup folder whose owner is checked apart). */
TrustedRead ReadBoundedAt(int dirfd, const char *name, size_t max_bytes);

#endif
