#include "vexa_paths.h"
#include "status_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "raii.h"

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

}  // namespace

int UPDTWriteStateFile(const char *path, const char *text, int wait)
{
    if (!path || !text) return -1;
    // The file lives in a world-writable folder: a planted link is never followed. It is
    // rewritten in place and never truncated, so a newer, shorter record may leave bytes of
    // the older one behind it; readers stop at the second colon.
    vexa::UniqueFd fd(open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) fd.reset(open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return -1;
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
