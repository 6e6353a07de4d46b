/* The backup's record and its reference: what a backup was taken from, and whether it is whole. */
#include "backup_record.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <sys/stat.h>

#include "backup_names.h"
#include "checksum_list.h"
#include "cksum_crc.h"
#include "key_value_text.h"
#include "raii.h"
#include "trusted_file.h"

namespace {

/* A reference is two short lines. */
constexpr size_t kRefMax = 4096;
constexpr std::string_view kImagePrefix = "image.";

/* "<crc> <size>" as cksum prints them. */
bool ParseExpected(const std::string &text, uint32_t *crc, uint64_t *size)
{
    unsigned long long c, s;
    int end = 0;
    if (sscanf(text.c_str(), "%llu %llu%n", &c, &s, &end) != 2 || text[static_cast<size_t>(end)] != '\0' ||
        c > UINT32_MAX || text[0] < '0' || text[0] > '9')
        return false;
    *crc = static_cast<uint32_t>(c);
    *size = s;
    return true;
}

std::string CheckImage(int folder, const RecordedImage &image)
{
    if (image.expected == "absent") return "";
    uint32_t want_crc;
    uint64_t want_size;
    if (!ParseExpected(image.expected, &want_crc, &want_size)) return "its record line is no CRC and size";
    if (!vexa::checksum::FlatName(image.label)) return "a name that leads out of the folder: not followed";
    vexa::UniqueFd fd(openat(folder, image.label.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd) return errno == ENOENT ? "missing" : errno == ELOOP ? "a link: not followed" : "cannot be read";
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    if (static_cast<uint64_t>(st.st_size) != want_size) return "not the size its record says";
    uint32_t crc;
    uint64_t size;
    // Read at most one byte past the size: a file that keeps growing cannot hold the look.
    if (vexa::cksum::CksumFd(fd.get(), static_cast<int64_t>(want_size), &crc, &size) != 0) return "cannot be read";
    if (crc != want_crc || size != want_size) return "does not match its record";
    return "";
}

}  // namespace

bool ValidToken(std::string_view token)
{
    if (token.size() != 32) return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void ReadBackupRef(int root, BootLook *look)
{
    const TrustedRead r = ReadBoundedAt(root, kBackupRefName, kRefMax);
    if (r.state == TrustedRead::State::kAbsent) return;
    if (r.state != TrustedRead::State::kRead) {
        look->ref_why = std::string(kBackupRefName) + " " + r.why;
        return;
    }
    const KeyValueText kv(r.text);
    const std::string token = kv.Get("token").value_or("");
    if (!ValidToken(token)) {
        look->ref_why = std::string(kBackupRefName) + " holds no valid token";
        return;
    }
    look->ref = BackupRef{token, kv.Get("volume").value_or("")};
}

std::optional<BackupRecord> ParseBackupRecord(std::string_view text, std::vector<RecordedImage> *images,
                                              std::string *why)
{
    const KeyValueText kv(text);
    BackupRecord r;
    r.token = kv.Get("token").value_or("");
    if (!ValidToken(r.token)) {
        *why = "its record holds no valid token";
        return std::nullopt;
    }
    r.taken = kv.Get("taken").value_or("");
    r.system = kv.Get("system").value_or("");
    r.patch = kv.Get("patch").value_or("");
    r.update = kv.Get("update").value_or("");
    images->clear();
    for (auto &[key, value] : kv.WithPrefix(kImagePrefix)) images->push_back({key.substr(kImagePrefix.size()), value});
    if (images->empty()) {
        *why = "its record names no image";
        return std::nullopt;
    }
    return r;
}

std::vector<std::string> VerifyRecordedImages(int folder, const std::vector<RecordedImage> &images)
{
    std::vector<std::string> failures;
    for (const RecordedImage &image : images)
        if (std::string why = CheckImage(folder, image); !why.empty()) failures.push_back(image.label + " (" + why + ")");
    return failures;
}
