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

}  // namespace

int UPDTWriteStateFile(const char *path, const char *text, int wait)
{
    if (!path || !text) return -1;
    // Rewritten in place and never truncated, so a newer, shorter record may leave bytes of
    // the older one behind it; readers stop at the second colon.
    vexa::UniqueFd fd = OpenStateFile(path);
    if (!fd) return errno == ENOENT ? CreateStateFile(path, text) : -1;
    if (!LockFile(fd.get(), wait)) return -2;

    int result = 0;
    const size_t len = strlen(text);
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(fd.get(), text + done, len - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = -3;
            break;
        }
        done += static_cast<size_t>(n);
    }
    flock(fd.get(), LOCK_UN);
    if (fd.close() != 0 && result == 0) result = -3;
    return result;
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
