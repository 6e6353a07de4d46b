/* A root archive that an earlier run moved into the volume and then died before its list was
 * written: the patch holds no "hda1.tgz" any more, so a new run would stage nothing and leave
 * the archive without a list for good. It gets its list once it is shown to be, byte for
 * byte, the archive that the patch's own list describes. */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "line_reader.h"
#include "path_join.h"
#include "payload_steps.h"
#include "raii.h"
#include "run_state.h"
#include "staging.h"
#include "vexa_checksum.h"
#include "vlibc_error.h"

namespace {

/* The patch list's line for the root archive: CRC, size, sample key and sample. */
struct ListedArchive {
    std::string crc, size;
    long key = -1, sample = -1;
};

bool FindListedArchive(ListedArchive *out)
{
    char path[kPathMax];
    if (!vexa::PathJoin(path, sizeof(path), g_run_options.patch_dir, VEXA_CKSUM_LIST_NAME)) return false;
    vexa::UniqueFile list(fopen(path, "re"));
    if (!list) return false;
    vexa::LineReader reader(list.get());
    while (auto line = reader.Next()) {
        std::istringstream fields{std::string(vexa::CText(*line))};
        std::string name;
        ListedArchive a;
        if (fields >> a.crc >> a.size >> name >> a.key >> a.sample && name == kRootArchive) {
            *out = a;
            return true;
        }
    }
    return false;
}

/* true when the file at staged has the CRC, size and sample the patch lists for its archive. */
bool IsListedArchive(const char *staged, const ListedArchive &listed)
{
    uint32_t crc = 0;
    uint64_t bytes = 0;
    if (VEXAChecksumFileCrc(staged, &crc, &bytes) != 0) return false;
    if (std::to_string(crc) != listed.crc || std::to_string(bytes) != listed.size) return false;
    long offset = listed.key, sample = 0, size = 0;
    return VEXAChecksumSample(staged, &offset, &sample, &size) == 0 && sample == listed.sample;
}

}  // namespace

void UPDTListMovedArchive(void)
{
    char staged[kPathMax], list[kPathMax];
    if (!vexa::PathJoin(staged, sizeof(staged), g_run_options.volume, kStagedTarGz) ||
        !vexa::PathJoin(list, sizeof(list), g_run_options.volume, VEXA_CKSUM_LIST_NAME))
        return;
    struct stat st;
    if (lstat(list, &st) == 0 || errno != ENOENT) return;  // a list is there already
    if (lstat(staged, &st) != 0 || !S_ISREG(st.st_mode)) return;
    ListedArchive listed;
    if (!FindListedArchive(&listed) || !IsListedArchive(staged, listed)) {
        VLOG_ERR("%s is not the patch's %s; no checksum written", staged, kRootArchive);
        return;
    }
    if (!UPDTWriteStagedChecksum(staged))
        VLOG_ERR("Failed to write checksum of %s under %s", staged, g_run_options.volume);
}
