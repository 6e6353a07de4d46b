/* VLIBCFileSetKeyValue: one key set in a key-value file, the file replaced whole. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "atomic_file.h"
#include "key_value_line.h"
#include "line_reader.h"
#include "path_join.h"
#include "raii.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

namespace {

// Copies in to out with the key's first line replaced by the new entry and its later lines
// dropped; without such a line the entry is appended.
bool CopyWithEntry(FILE *in, FILE *out, const char *key, const char *value, const char *format)
{
    vexa::LineReader reader(in);
    bool replaced = false;
    bool ends_in_newline = true;
    while (auto line = reader.Next()) {
        ends_in_newline = line->back() == '\n';
        std::string_view text = vexa::CText(*line);
        if (!vexa::LineHasKey(text, key)) {
            // Byte for byte: a NUL byte in a line we do not own must not cut it short.
            if (fwrite(line->data(), 1, line->size(), out) != line->size()) return false;
            continue;
        }
        if (replaced) continue;
        replaced = true;
        // Keep the line's own spelling of the key: blanks and quotes around it included.
        size_t key_end = vexa::SplitKeyValue(text)->key_end;
        std::string key_text =
            key_end == std::string_view::npos ? std::string(key) : std::string(text.substr(0, key_end));
        if (fprintf(out, format, key_text.c_str(), value) < 0) return false;
    }
    if (reader.Failed()) return false;
    if (replaced) return true;
    if (!ends_in_newline && fputc('\n', out) == EOF) return false;
    return fprintf(out, format, key, value) >= 0;
}

bool AnyoneMayWrite(const struct stat &folder)
{
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

/* The kernel's rule for protected links: in a sticky folder that anyone may write to, a
 * link is followed only when it belongs to the follower or to the folder's owner. */
bool MayFollow(const struct stat &folder, const struct stat &link)
{
    if (!AnyoneMayWrite(folder)) return true;
    return link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

/* A file with a second name in a folder that anyone may write to may be a hard link that
 * another user made to a file of ours: its lines are not ours to copy. */
int KeepUnlessSecondName(int fd, const struct stat &folder)
{
    struct stat st;
    if (fd < 0 || !AnyoneMayWrite(folder) || (fstat(fd, &st) == 0 && st.st_nlink <= 1)) return fd;
    close(fd);
    errno = ELOOP;
    return -1;
}

/* Opens path for reading. A symbolic link at path is read through, so that a configuration
 * file linked in from elsewhere keeps its keys, unless another user may have planted it (a
 * symbolic or a hard link): then -1 with errno ELOOP, and its target is never read. */
int OpenForReading(const char *path)
{
    vexa::UniqueFd folder(open(vexa::FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat folder_st;
    if (!folder || fstat(folder.get(), &folder_st) != 0) return -1;
    const std::string name = vexa::NameOf(path);
    int fd = openat(folder.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0 || errno != ELOOP) return KeepUnlessSecondName(fd, folder_st);
    struct stat link_st;
    if (fstatat(folder.get(), name.c_str(), &link_st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link_st.st_mode) || !MayFollow(folder_st, link_st)) {
        errno = ELOOP;
        return -1;
    }
    return KeepUnlessSecondName(openat(folder.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK),
                                folder_st);
}

}  // namespace

extern "C" int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value,
                                    const char *format)
{
    if (!path || !*path || !key || !*key || !value) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!format) format = "%s=%s\n";

    // The rename below replaces a symbolic link at path with the new file. A link planted at
    // a fixed name in /tmp is not read, so that no other file's lines are copied out.
    vexa::UniqueFile in;
    if (int fd = OpenForReading(path); fd >= 0) {
        in.reset(fdopen(fd, "r"));
        if (!in) close(fd);
    }
    if (!in) {
        // Only a missing file (or a link not to be read, or one that leads nowhere) is made
        // anew: one that exists but cannot be read keeps its other keys.
        if (errno != ENOENT && errno != ELOOP) {
            VLIBC_ERR_SET(ERR_OPEN_FAILED);
            return -1;
        }
        uint32_t code = vexa::AtomicFileReplace(path, {}, [&](FILE *out) {
            return fprintf(out, format, key, value) >= 0;
        });
        if (code) {
            VLIBC_ERR_SET(code);
            return -1;
        }
        return 1;
    }

    struct stat st;
    if (fstat(fileno(in.get()), &st) != 0) {
        VLIBC_ERR_SET(ERR_STAT_FAILED);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    vexa::AtomicFileAttrs attrs;
    attrs.like = &st;
    uint32_t code = vexa::AtomicFileReplace(path, attrs, [&](FILE *out) {
        return CopyWithEntry(in.get(), out, key, value, format);
    });
    if (code) {
        VLIBC_ERR_SET(code);
        return -1;
    }
    return 1;
}
