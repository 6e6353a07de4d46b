/* The progress and state files that the management interface reads during the update. */
#include "vexa_paths.h"
#include "status_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "raii.h"
#include "vlibc_error.h"

namespace {

constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetrySleepUs = 337;

/* Takes the exclusive lock without blocking: a reader of the file must never stall the run. */
bool LockFile(int fd, int wait)
{
    for (int attempt = 0;; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (!wait || attempt == kLockRetries) return false;
        usleep(kLockRetrySleepUs);
    }
}

/* Only our own regular file with no other name is written in place; a hard link would carry
 * the record into whatever file it is a second name of. */
bool OwnSingleFile(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           st.st_uid == geteuid();
}

/* The state file lives in a world-writable folder: anything else found at its name (a
 * symbolic or hard link, a FIFO, someone else's file) is removed. Returns our own file, or
 * none with errno ENOENT when it is to be made afresh. */
vexa::UniqueFd OpenStateFile(const char *path)
{
    vexa::UniqueFd fd(open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd && OwnSingleFile(fd.get())) return fd;
    if (fd || errno != ENOENT) {
        fd.reset();
        if (unlink(path) != 0 && errno != ENOENT) return {};
        errno = ENOENT;
    }
    return {};
}

/* Same file at path as the one open at fd: a writer that waited for the lock may find the
 * file removed and made anew meanwhile. */
bool StillAtPath(int fd, const char *path)
{
    struct stat open_st, path_st;
    return fstat(fd, &open_st) == 0 && lstat(path, &path_st) == 0 &&
           open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

/* A new state file appears with its first text already in it (written under a fresh
 * temporary name and renamed into place, never through a link): a reader that polls the
 * file never finds it empty. */
int CreateStateFile(const char *path, const char *text)
{
    const uint32_t code = vexa::AtomicFileReplace(path, vexa::AtomicFileAttrs{}, [text](FILE *out) {
        return fputs(text, out) != EOF;
    });
    if (code == ERR_WRITE_FAILED) return -3;
    return code == 0 ? 0 : -1;
}

/* The whole text over the first bytes of the file, however many writes it takes. */
bool WriteAtStart(int fd, const char *text)
{
    const size_t len = strlen(text);
    for (size_t done = 0; done < len;) {
        const ssize_t n = pwrite(fd, text + done, len - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int UPDTWriteStateFile(const char *path, const char *text, int wait)
{
    if (!path || !text) return -1;
    // Written in place, so that a reader that keeps the file open sees each record through
    // its descriptor, and the file keeps its owner and mode. Nothing is cut: a newer, shorter
    // record leaves bytes of the older one behind it, and readers stop at the second colon.
    // A reader that takes no lock may catch a record half written; one that takes a shared
    // lock reads whole records.
    for (int attempt = 0; attempt <= kLockRetries; ++attempt) {
        vexa::UniqueFd fd = OpenStateFile(path);
        if (!fd) return errno == ENOENT ? CreateStateFile(path, text) : -1;
        if (!LockFile(fd.get(), wait)) return -2;
        bool written;
        {
            vexa::ScopeGuard unlock([&fd] { flock(fd.get(), LOCK_UN); });
            if (!StillAtPath(fd.get(), path)) continue;
            written = WriteAtStart(fd.get(), text);
        }
        // A file system may report a failed write only when the file is closed.
        if (fd.close() != 0) written = false;
        return written ? 0 : -3;
    }
    return -2;
}

int UPDTFormatProgress(char *buf, size_t size, char letter, int value)
{
    if (value > 100) value = 100;
    return snprintf(buf, size, "%c:%d:      ", letter, value);
}

int UPDTSetProgress(char letter, int value)
{
    char record[21];
    UPDTFormatProgress(record, sizeof(record), letter, value);
    return UPDTWriteStateFile(VEXA_PATH_PROGRESS, record, 1);
}
