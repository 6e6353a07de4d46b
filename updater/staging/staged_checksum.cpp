/* The checksum list of the staged root archive: one line, the tool's CRC, size and name, then
 * the size plus the sample offset and the sample. The CRC is computed here rather than by a
 * "cksum" process; the fields are the ones that tool prints. */
#include <inttypes.h>
#include <stdio.h>

#include <string>

#include "atomic_file.h"
#include "path_join.h"
#include "staging.h"
#include "sync_path.h"
#include "vexa_checksum.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

namespace {

constexpr size_t kLineMax = 256;  /* the line with its terminator */

}  // namespace

bool UPDTWriteStagedChecksum(const char *staged)
{
    if (!staged || !*staged) return false;
    const std::string folder = vexa::FolderOf(staged);
    const std::string name = vexa::NameOf(staged);
    if (folder.size() > VEXA_CKSUM_PATH_MAX || name.size() > VEXA_CKSUM_PATH_MAX) {
        VLOG_ERR("the path %s is too long", staged);
        return false;
    }
    if (!VLIBCFileIsRegular(staged)) {
        VLOG_ERR("%s not exists!", staged);
        return false;
    }
    // The list is the word that the archive is whole: the archive's bytes and its name reach
    // the disk before the list is written.
    if (!vexa::SyncPath(staged) || !vexa::SyncPath(folder.c_str())) {
        VLOG_ERR("failed to flush %s [%m]", staged);
        return false;
    }
    uint32_t crc = 0;
    uint64_t bytes = 0;
    if (VEXAChecksumFileCrc(staged, &crc, &bytes) != 0) {
        VLOG_ERR("cksum of %s failed [%m]", staged);
        return false;
    }
    long offset = -1, sample = 0, size = 0;
    if (VEXAChecksumSample(staged, &offset, &sample, &size) != 0) {
        VLOG_ERR("Failed to calculate checksum of %s", staged);
        return false;
    }
    char line[kLineMax];
    const int n = snprintf(line, sizeof(line), "%" PRIu32 " %" PRIu64 " %s %ld %ld\n", crc, bytes,
                           name.c_str(), size + offset, sample);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(line)) {
        VLOG_ERR("writing unequal bytes to file");
        return false;
    }

    char list[VEXA_CKSUM_PATH_MAX + 1];
    if (!vexa::PathJoin(list, sizeof(list), folder, VEXA_CKSUM_LIST_NAME)) {
        VLOG_ERR("Failed to open file %s", list);
        return false;
    }
    // The next boot takes a list as the word that the archive is whole: it appears complete,
    // or not at all.
    vexa::AtomicFileAttrs attrs;
    attrs.mode = 0644;
    if (vexa::AtomicFileReplace(list, attrs, [&](FILE *out) { return fputs(line, out) != EOF; }) != 0) {
        VLOG_ERR("Failed to open file %s", list);
        return false;
    }
    VLOG_ERR("checksum of %s is written", staged);
    return true;
}
