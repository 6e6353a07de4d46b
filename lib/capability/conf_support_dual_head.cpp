/* VLIBCConfSupportDualHead: read from the info file once per boot, the answer kept in markers. */
#include <sys/stat.h>

#include <atomic>

#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_capability.h"
#include "vexa_paths.h"

namespace {

std::atomic<int> g_dual_head{-1};

bool Exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

}  // namespace

extern "C" int VLIBCConfSupportDualHead(void)
{
    int answer = g_dual_head.load(std::memory_order_relaxed);
    if (answer != -1) return answer;

    // The marker files hand the answer to later processes until the next boot.
    static const char kYes[] = VEXA_PATH_DUAL_HEAD_YES;
    static const char kNo[] = VEXA_PATH_DUAL_HEAD_NO;
    if (Exists(kYes)) {
        answer = 1;
    } else if (Exists(kNo)) {
        answer = 0;
    } else {
        answer = VLIBCFileCheckKeyValue(VEXA_PATH_INFO_CONF, "support_dual_head",
                                        "yes", 0) != 0
                     ? 1
                     : 0;
        const char *marker = answer ? kYes : kNo;
        if (VLIBCFileTouch(marker) != 0) VLOG_ERR("Failed to touch '%s'", marker);
    }
    g_dual_head.store(answer, std::memory_order_relaxed);
    return answer;
}
