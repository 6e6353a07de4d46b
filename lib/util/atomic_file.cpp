/* Replacing a file that others read: a synced temporary file renamed over it. */
#include "atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "path_join.h"
#include "raii.h"
#include "vlibc_error.h"

namespace vexa {

namespace {

constexpr size_t kPathBuf = 4096;
constexpr int kTempAttempts = 100;

// Fills the six X of name with random letters and digits.
void FillSuffix(char *x)
{
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char rnd[6];
    if (getrandom(rnd, sizeof rnd, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof rnd)) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t v = static_cast<uint64_t>(ts.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
                     static_cast<uint64_t>(getpid()) << 20 ^ static_cast<uint64_t>(ts.tv_sec);
        for (auto &b : rnd) b = static_cast<unsigned char>(v >>= 7);
    }
    for (size_t i = 0; i < sizeof rnd; ++i) x[i] = kChars[rnd[i] % (sizeof kChars - 1)];
}

// Like mkstemp, but with the given creation mode so that the umask applies to it.
UniqueFd CreateTemp(const char *path, char (&name)[kPathBuf], mode_t mode)
{
    int n = snprintf(name, sizeof name, "%s.XXXXXX", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
        errno = ENAMETOOLONG;
        return UniqueFd();
    }
    char *x = name + n - 6;
    for (int i = 0; i < kTempAttempts; ++i) {
        FillSuffix(x);
        UniqueFd fd(open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd || errno != EEXIST) return fd;
    }
    return UniqueFd();
}

/* Owner and mode for the new file: those of the file it replaces, so that whoever could write
 * or remove that file still can. In a folder that anyone may write to, another user's file may
 * have been planted there to be kept: it keeps no set-user-ID or set-group-ID bit. (The new
 * file is written under a fresh name, so no link planted at the old one is followed.) */
bool ApplyAttrs(int fd, const AtomicFileAttrs &attrs, const struct stat &folder)
{
    if (attrs.like) {
        const struct stat &like = *attrs.like;
        mode_t mode = like.st_mode & 07777;
        if ((folder.st_mode & S_IWOTH) && like.st_uid != geteuid()) mode &= ~(S_ISUID | S_ISGID);
        // Owner first: a change of owner clears the set-ID bits that the mode then restores.
        return fchown(fd, like.st_uid, like.st_gid) == 0 && fchmod(fd, mode) == 0;
    }
    if (attrs.mode >= 0) return fchmod(fd, static_cast<mode_t>(attrs.mode) & 07777) == 0;
    return true;
}

}  // namespace

uint32_t AtomicFileReplace(const char *path, const AtomicFileAttrs &attrs,
                           const std::function<bool(FILE *out)> &write)
{
    // Open for reading, so that it can be synced.
    UniqueFd folder_fd(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folder;
    if (!folder_fd || fstat(folder_fd.get(), &folder) != 0) return ERR_OPEN_FAILED;

    char name[kPathBuf];
    // Content meant for fewer eyes must not show through a wider temporary file.
    bool chosen = attrs.like || attrs.mode >= 0;
    UniqueFd fd = CreateTemp(path, name, chosen ? 0600 : 0666);
    if (!fd) return ERR_OPEN_FAILED;
    ScopeGuard remove_temp([&name] { unlink(name); });

    UniqueFile out(fdopen(fd.get(), "w"));
    if (!out) return ERR_OPEN_FAILED;
    fd.release();
    int out_fd = fileno(out.get());

    if (!write(out.get()) || fflush(out.get()) != 0 || ferror(out.get()) || fsync(out_fd) != 0)
        return ERR_WRITE_FAILED;
    if (!ApplyAttrs(out_fd, attrs, folder)) return ERR_WRITE_FAILED;
    if (fclose(out.release()) != 0) return ERR_WRITE_FAILED;
    if (rename(name, path) != 0) return ERR_RENAME_FAILED;
    remove_temp.dismiss();
    // Until the folder is synced, a power loss can bring the old file back.
    if (fsync(folder_fd.get()) != 0) return ERR_WRITE_FAILED;
    return 0;
}

}  // namespace vexa
