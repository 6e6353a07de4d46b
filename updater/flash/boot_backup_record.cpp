/* The backup's record and the boot partition's reference to it: written, read and checked. */
#include "boot_backup_record.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "atomic_file.h"
#include "key_value_line.h"
#include "path_join.h"
#include "raii.h"
#include "sync_path.h"
#include "vexa_checksum.h"

namespace {

/* Both files are a few hundred bytes; anything far larger is not ours. */
constexpr off_t kRecordMax = 64 * 1024;
constexpr char kImagePrefix[] = "image.";
constexpr char kAbsent[] = "absent";

/* The whole of a small regular file, read never through a link and without touching its access
 * time where the caller may not (a file of another user); nothing when it is none. */
std::optional<std::string> ReadSmall(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NOATIME | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EPERM) fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    vexa::UniqueFd owned(fd);
    struct stat st;
    if (!owned || fstat(owned.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kRecordMax)
        return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(owned.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(kRecordMax)) return std::nullopt;  // it grew meanwhile
    }
}

/* The small file name in dir, parsed by parse into *out; false when it is absent, not ours or
 * not well formed. */
template <class T>
bool ReadParsed(const char *dir, const char *name, bool (*parse)(std::string_view, T *), T *out)
{
    char path[4096];
    if (!dir || !vexa::PathJoin(path, sizeof path, dir, name)) return false;
    const std::optional<std::string> text = ReadSmall(path);
    return text && parse(*text, out);
}

/* The key-value lines of a text, split by the library's own rules: the callback sees each key
 * and its value, trimmed and without the quotes around it; comments and lines without a value
 * are passed over. */
template <typename Each>
void ForEachPair(std::string_view text, Each each)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::optional<vexa::KeyValueParts> parts = vexa::SplitKeyValue(line);
        if (!parts || !parts->value) continue;
        const std::string_view key = vexa::TrimSpaceView(parts->key);
        if (vexa::LineHasKey(line, key)) each(key, vexa::TrimSpaceView(*parts->value));
    }
}

/* A value as it may stand between the quotes of a line: no quote, no line end. */
std::string Clean(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) c = '?';
    return out;
}

/* A name right in the folder: a label never leads out of it. */
bool PlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool ParseImage(std::string_view label, std::string_view value, BackupImage *out)
{
    if (!PlainName(label)) return false;
    out->label = std::string(label);
    if (value == kAbsent) return true;
    const std::string text(value);
    char *end = nullptr;
    errno = 0;
    const unsigned long long crc = strtoull(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || *end != ' ' || crc > UINT32_MAX) return false;
    const char *size_text = end + 1;
    const unsigned long long size = strtoull(size_text, &end, 10);
    if (errno || end == size_text || *end != '\0') return false;
    out->present = true;
    out->crc = static_cast<uint32_t>(crc);
    out->size = size;
    return true;
}

}  // namespace

bool UPDTValidBackupToken(std::string_view text)
{
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

const BackupImage *BackupRecord::Find(std::string_view label) const
{
    for (const BackupImage &image : images)
        if (image.label == label) return &image;
    return nullptr;
}

std::string UPDTNewBackupToken()
{
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Only unique, not secret: the time and the process serve where the pool is not ready.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix[2] = {static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + now.tv_nsec,
                           static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ULL};
        memcpy(bytes, mix, sizeof bytes);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool UPDTParseBackupRecord(std::string_view text, BackupRecord *out)
{
    if (!out) return false;
    BackupRecord record;
    bool well_formed = true;
    ForEachPair(text, [&](std::string_view key, std::string_view value) {
        if (key == "token") record.token = value;
        else if (key == "taken") record.taken = value;
        else if (key == "system") record.system = value;
        else if (key == "patch") record.patch = value;
        else if (key == "update") record.update = value;
        else if (key.starts_with(kImagePrefix)) {
            BackupImage image;
            if (ParseImage(key.substr(sizeof kImagePrefix - 1), value, &image))
                record.images.push_back(image);
            else
                well_formed = false;
        }
    });
    if (!well_formed || !UPDTValidBackupToken(record.token)) return false;
    *out = std::move(record);
    return true;
}

bool UPDTReadBackupRecord(const char *folder, BackupRecord *out)
{
    return ReadParsed(folder, kBackupRecordName, UPDTParseBackupRecord, out);
}

bool UPDTWriteBackupRecord(const char *folder, const BackupRecord &record)
{
    char path[4096];
    if (!folder || !vexa::PathJoin(path, sizeof path, folder, kBackupRecordName)) return false;
    vexa::AtomicFileAttrs attrs;
    attrs.mode = 0600;
    return vexa::AtomicFileReplace(path, attrs, [&record](FILE *out) {
               bool ok = fprintf(out, "token=\"%s\"\ntaken=\"%s\"\nsystem=\"%s\"\npatch=\"%s\"\nupdate=\"%s\"\n",
                                 Clean(record.token).c_str(), Clean(record.taken).c_str(),
                                 Clean(record.system).c_str(), Clean(record.patch).c_str(),
                                 Clean(record.update).c_str()) > 0;
               for (const BackupImage &image : record.images) {
                   if (image.present)
                       ok = ok && fprintf(out, "%s%s=\"%u %llu\"\n", kImagePrefix, Clean(image.label).c_str(),
                                          image.crc, static_cast<unsigned long long>(image.size)) > 0;
                   else
                       ok = ok && fprintf(out, "%s%s=\"%s\"\n", kImagePrefix, Clean(image.label).c_str(), kAbsent) > 0;
               }
               return ok;
           }) == 0;
}

bool UPDTBackupRecordVerifies(const char *folder, const BackupRecord &record, std::string *why)
{
    auto fail = [why](const std::string &text) {
        if (why) *why = text;
        return false;
    };
    for (const BackupImage &image : record.images) {
        char path[4096];
        if (!vexa::PathJoin(path, sizeof path, folder, image.label)) return fail(image.label + ": name too long");
        struct stat st;
        const bool there = lstat(path, &st) == 0;
        if (!image.present) {
            if (there || errno != ENOENT) return fail(image.label + ": there, but the partition had none");
            continue;
        }
        if (!there) return fail(image.label + ": missing");
        if (!S_ISREG(st.st_mode)) return fail(image.label + ": not a regular file");
        uint32_t crc = 0;
        uint64_t size = 0;
        if (VEXAChecksumFileCrc(path, &crc, &size) != 0) return fail(image.label + ": unreadable");
        if (size != image.size) return fail(image.label + ": another size than its record says");
        if (crc != image.crc) return fail(image.label + ": another checksum than its record says");
    }
    return true;
}

bool UPDTParseBootRef(std::string_view text, BootRef *out)
{
    if (!out) return false;
    BootRef ref;
    ForEachPair(text, [&ref](std::string_view key, std::string_view value) {
        if (key == "token") ref.token = value;
        else if (key == "volume") ref.volume = value;
    });
    if (!UPDTValidBackupToken(ref.token)) return false;
    *out = std::move(ref);
    return true;
}

bool UPDTReadBootRef(const char *mount, BootRef *out)
{
    return ReadParsed(mount, kBootRefName, UPDTParseBootRef, out);
}

bool UPDTWriteBootRef(const char *mount, const BootRef &ref)
{
    // A fixed temporary name: what a power cut leaves there is simply written over next time,
    // and the partition never gathers copies.
    char path[4096], temp[4096];
    if (!mount || !vexa::PathJoin(path, sizeof path, mount, kBootRefName) ||
        !vexa::PathJoin(temp, sizeof temp, mount, std::string(kBootRefName) + ".new"))
        return false;
    if (unlink(temp) != 0 && errno != ENOENT) return false;
    vexa::UniqueFd fd(open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return false;
    const std::string text = "token=\"" + Clean(ref.token) + "\"\nvolume=\"" + Clean(ref.volume) + "\"\n";
    if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        fsync(fd.get()) != 0 || fd.close() != 0)
        return false;
    return rename(temp, path) == 0 && vexa::SyncPath(mount);
}
