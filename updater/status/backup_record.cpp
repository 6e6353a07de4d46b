/* The backup's record and its reference: what a backup was taken from, and whether it is whole. */
#include "backup_record.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "boot_backup_record.h"
#include "checksum_list.h"
#include "cksum_crc.h"
#include "raii.h"
#include "trusted_file.h"

namespace {

/* A reference is two short lines. */
constexpr size_t kRefMax = 4096;

// Returns an empty string when the image verifies, or when its record says it is absent; otherwise
// a short reason. The checks run from cheapest to dearest: a flat name, an open that follows no
// link (ELOOP means a link), a regular file, the size from stat, then the CRC. O_NONBLOCK keeps
// the open of a fifo from waiting for a writer; S_ISREG then turns the fifo away.
std::string CheckImage(int folder, const BackupImage &image)
{
    if (!image.present) return "";
    if (!vexa::checksum::FlatName(image.label)) return "a name that leads out of the folder: not followed";
    vexa::UniqueFd fd(openat(folder, image.label.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd) return errno == ENOENT ? "missing" : errno == ELOOP ? "a link: not followed" : "cannot be read";
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    // A size that differs from the record fails here, before any byte is read.
    if (static_cast<uint64_t>(st.st_size) != image.size) return "not the size its record says";
    uint32_t crc;
    uint64_t size;
    // Read at most one byte past the size: a file that keeps growing cannot hold the look.
    if (vexa::cksum::CksumFd(fd.get(), static_cast<int64_t>(image.size), &crc, &size) != 0) return "cannot be read";
    // The size read is compared as well as the CRC: a file that grew after fstat reads longer than
    // its record.
    if (crc != image.crc || size != image.size) return "does not match its record";
    return "";
}

}  // namespace

// An absent reference leaves both ref and ref_why empty. ClosedWhy then reports that the boot
// partition names no backup.
void ReadBackupRef(int root, BootLook *look)
{
    const TrustedRead r = ReadBoundedAt(root, kBootRefName, kRefMax);
    if (r.state == TrustedRead::State::kAbsent) return;
    if (r.state != TrustedRead::State::kRead) {
        look->ref_why = std::string(kBootRefName) + " " + r.why;
        return;
    }
    BootRef ref;
    if (!UPDTParseBootRef(r.text, &ref)) {
        look->ref_why = std::string(kBootRefName) + " holds no valid token";
        return;
    }
    look->ref = ref;
}

// A record that parses but lists no image is refused. A backup that vouches for nothing must not
// count as a whole set.
std::optional<BackupRecord> ParseBackupRecord(std::string_view text, std::string *why)
{
    BackupRecord r;
    if (!UPDTParseBackupRecord(text, &r)) {
        *why = "its record cannot be read (no valid token, or an image line that is no CRC and size)";
        return std::nullopt;
    }
    if (r.images.empty()) {
        *why = "its record names no image";
        return std::nullopt;
    }
    return r;
}

// An empty result means every recorded image verified. Failures keep the record's order, each as
// "label (reason)".
std::vector<std::string> VerifyRecordedImages(int folder, const std::vector<BackupImage> &images)
{
    std::vector<std::string> failures;
    for (const BackupImage &image : images)
        if (std::string why = CheckImage(folder, image); !why.empty()) failures.push_back(image.label + " (" + why + ")");
    return failures;
}
