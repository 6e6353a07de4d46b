/* Decompress or move: the archive is unpacked in the volume only when the volume has room for
 * the whole extracted payload and some slack; otherwise the next boot gets it compressed. */
#include <sys/statfs.h>

#include "payload_steps.h"
#include "run_state.h"
#include "vlibc_error.h"

namespace {

long long PayloadKiB(const PatchVersionInfo &info)
{
    return info.extract_size + info.package_extract_size + info.indexdb_extract_size +
           info.hdpack_img_extract_size;
}

/* The volume's free space in KiB; false when it cannot be measured. */
bool FreeKiB(unsigned long long *free_kib)
{
    struct statfs st;
    if (statfs(g_run_options.volume, &st) != 0) return false;
    *free_kib = (static_cast<unsigned long long>(st.f_bavail) * static_cast<unsigned long long>(st.f_bsize)) >> 10;
    return true;
}

}  // namespace

bool UPDTPayloadShouldDecompress(const PatchVersionInfo &info, bool forced)
{
    if (forced) return true;
    const long long sum = PayloadKiB(info);
    if (sum <= 0) {
        VLOG_ERR("Bad parameters %lld", sum);
        return false;
    }
    unsigned long long free_kib = 0;
    if (!FreeKiB(&free_kib)) {
        VLOG_ERR("Failed to statfs %s [%m]", g_run_options.volume);
        return false;
    }
    const unsigned long long need = static_cast<unsigned long long>(sum) + kPayloadSlackKiB;
    if (free_kib > need - 1) return true;
    VLOG_ERR("Require %llu KB > free space %llu KB", need, free_kib);
    return false;
}

bool UPDTPayloadFitsNow(const PatchVersionInfo &info)
{
    const long long sum = PayloadKiB(info);
    unsigned long long free_kib = 0;
    return sum > 0 && FreeKiB(&free_kib) && free_kib > static_cast<unsigned long long>(sum) + kPayloadSlackKiB - 1;
}

int UPDTDecompressProgress(long long written_bytes, int64_t extract_size_kib)
{
    // Without an expected size there is no share to show.
    if (extract_size_kib <= 0 || written_bytes < 0) return 0;
    const long long share = (written_bytes / 1024 * 100) / extract_size_kib;
    return static_cast<int>(static_cast<int>(share) * 0.7);
}
