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

#include <string>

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
 * file replaced meanwhile by the writer it waited for. */
bool StillAtPath(int fd, const char *path)
{
    struct stat open_st, path_st;
    return fstat(fd, &open_st) == 0 && lstat(path, &path_st) == 0 &&
           open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

/* The whole content of the open file; false when it cannot be read. */
bool ReadAll(int fd, std::string *content)
{
    char buf[256];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content->append(buf, static_cast<size_t>(n));
        at += n;
    }
}

/* Puts content at path whole: written under a fresh temporary name (never through a link)
 * and renamed over whatever is there. */
int ReplaceStateFile(const char *path, const std::string &content)
{
    const uint32_t code = vexa::AtomicFileReplace(path, vexa::AtomicFileAttrs{}, [&content](FILE *out) {
        return fwrite(content.data(), 1, content.size(), out) == content.size();
    });
    if (code == ERR_WRITE_FAILED) return -3;
    return code == 0 ? 0 : -1;
}

}  // namespace

int UPDTWriteStateFile(const char *path, const char *text, int wait)
{
    if (!path || !text) return -1;
    // The text goes over the start of the old content and nothing is cut, so a newer, shorter
    // record may leave bytes of the older one behind it; readers stop at the second colon.
    // The new content replaces the file whole rather than being written into it: a reader
    // takes no lock, and bytes written in place can reach it half old and half new.
    for (int attempt = 0; attempt <= kLockRetries; ++attempt) {
        vexa::UniqueFd fd = OpenStateFile(path);
        if (!fd) return errno == ENOENT ? ReplaceStateFile(path, text) : -1;
        if (!LockFile(fd.get(), wait)) return -2;
        vexa::ScopeGuard unlock([&fd] { flock(fd.get(), LOCK_UN); });
        if (!StillAtPath(fd.get(), path)) continue;

        std::string content;
        if (!ReadAll(fd.get(), &content)) return -3;
        const size_t len = strlen(text);
        if (content.size() < len) content.resize(len);
        content.replace(0, len, text);
        return ReplaceStateFile(path, content);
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
