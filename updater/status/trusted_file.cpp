/* ReadTrustedFile and ReadTrustedTail: the updater's records, read only as it could have left them. */
#include "trusted_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "raii.h"

namespace {

/* Opened without following a link, waiting on a FIFO or changing the access time. */
vexa::UniqueFd OpenForLook(const char *path)
{
    // O_NOFOLLOW makes a final symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO at the
    // path from holding the open.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    vexa::UniqueFd fd(open(path, kFlags | O_NOATIME));
    // The kernel allows O_NOATIME only to the file's owner or a privileged caller, so the open is
    // retried without it.
    if (!fd && errno == EPERM) fd.reset(open(path, kFlags));  // not ours to keep the time of
    return fd;
}

/* Why the file open at fd is not one the updater wrote; empty when it may be. */
std::string NotTheUpdaters(const struct stat &st)
{
    // The first check that fails gives the reason, so a link-counted foreign file is reported by
    // its owner.
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    // The owner is compared with the effective user, which the message takes to be root.
    if (st.st_uid != geteuid()) return "is owned by user " + std::to_string(st.st_uid) + ", not by root";
    if (st.st_nlink != 1) return "has " + std::to_string(st.st_nlink) + " names";
    // Group write is allowed only for group 0. For example, mode 0664 with group 0 passes, while
    // the same mode with group 100 is refused and reported as "0664".
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0)) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("may be written by other users (mode ") + mode + ")";
    }
    return "";
}

/* A writer holds the record's lock for microseconds. */
constexpr int kLockTries = 20;
// Twenty tries of 500 µs wait at most about 10 ms before the read goes ahead without the lock.
constexpr useconds_t kLockPauseUs = 500;

bool LockShared(int fd)
{
    // The lock is tried without blocking, so a writer that never lets go cannot hang the look.
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
        usleep(kLockPauseUs);
    }
    return false;
}

// The read stops early at end of file and still counts as success. On an error it returns false
// with out unfinished, which callers clear.
bool ReadAt(int fd, off_t from, size_t want, std::string *out)
{
    out->resize(want);
    size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(fd, out->data() + got, want - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out->resize(got);
    return true;
}

// The file is opened, its status is checked against what the updater leaves, then it is read under
// an optional shared lock. A whole-file read beyond max_bytes is refused, while a tail read keeps
// the last max_bytes with the broken first line cut off.
TrustedRead Read(const char *path, size_t max_bytes, bool tail, bool shared_lock)
{
    TrustedRead r;
    vexa::UniqueFd fd = OpenForLook(path);
    struct stat st;
    if (!fd) {
        // A missing file returns the default TrustedRead with no reason, so absence is not taken
        // for a fault.
        if (errno == ENOENT) return r;
        r.state = errno == ELOOP ? TrustedRead::State::kNotBelieved : TrustedRead::State::kUnreadable;
        r.why = errno == ELOOP ? "is a symbolic link" : std::string("cannot be read: ") + strerror(errno);
        return r;
    }
    if (fstat(fd.get(), &st) != 0) {
        r.state = TrustedRead::State::kUnreadable;
        r.why = std::string("cannot be read: ") + strerror(errno);
        return r;
    }
    r.mtime = st.st_mtim;
    r.why = NotTheUpdaters(st);
    if (r.why.empty() && !tail && static_cast<uint64_t>(st.st_size) > max_bytes)
        r.why = "is larger than " + std::to_string(max_bytes) + " bytes";
    if (!r.why.empty()) {
        r.state = TrustedRead::State::kNotBelieved;
        return r;
    }
    const off_t size = st.st_size;
    // For example, a 10,000-byte file read as a tail with a 4,096-byte bound starts at byte 5,904.
    const off_t from = tail && static_cast<uint64_t>(size) > max_bytes ? size - static_cast<off_t>(max_bytes) : 0;
    const bool locked = shared_lock && LockShared(fd.get());
    // One byte more than the bound tells a file that grew past it since its status was read.
    const bool read = ReadAt(fd.get(), from, tail ? max_bytes : max_bytes + 1, &r.text);
    if (locked) flock(fd.get(), LOCK_UN);
    if (!read) {
        r.state = TrustedRead::State::kUnreadable;
        r.why = std::string("cannot be read: ") + strerror(errno);
        r.text.clear();
        return r;
    }
    // This catches a file that grew past the bound between its status and the read.
    if (!tail && r.text.size() > max_bytes) {
        r.state = TrustedRead::State::kNotBelieved;
        r.why = "is larger than " + std::to_string(max_bytes) + " bytes";
        r.text.clear();
        return r;
    }
    if (from > 0) {
        // A tail that starts mid-file drops its partial first line. With no newline at all, the
        // whole text is dropped.
        const size_t line_end = r.text.find('\n');
        r.text.erase(0, line_end == std::string::npos ? r.text.size() : line_end + 1);
    }
    r.state = TrustedRead::State::kRead;
    return r;
}

}  // namespace

// Unlike Read, this checks only the type and size, not owner, names or mode. It takes no lock, and
// any open or status failure other than a missing file counts as not believed.
TrustedRead ReadBoundedAt(int dirfd, const char *name, size_t max_bytes)
{
    TrustedRead r;
    vexa::UniqueFd fd(openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) {
        if (errno == ENOENT) return r;
        r.state = TrustedRead::State::kNotBelieved;
        r.why = errno == ELOOP ? "is a symbolic link" : std::string("cannot be read: ") + strerror(errno);
        return r;
    }
    r.mtime = st.st_mtim;
    if (!S_ISREG(st.st_mode)) r.why = "is not a regular file";
    else if (static_cast<uint64_t>(st.st_size) > max_bytes) r.why = "is larger than " + std::to_string(max_bytes) + " bytes";
    else if (!ReadAt(fd.get(), 0, max_bytes + 1, &r.text) || r.text.size() > max_bytes) r.why = "cannot be read whole";
    if (!r.why.empty()) {
        r.state = TrustedRead::State::kNotBelieved;
        r.text.clear();
        return r;
    }
    r.state = TrustedRead::State::kRead;
    return r;
}

// The whole file is read, and a file larger than max_bytes is refused rather than cut.
TrustedRead ReadTrustedFile(const char *path, size_t max_bytes, bool shared_lock)
{
    return Read(path, max_bytes, false, shared_lock);
}

// The tail is read without a lock.
TrustedRead ReadTrustedTail(const char *path, size_t max_bytes) { return Read(path, max_bytes, true, false); }
