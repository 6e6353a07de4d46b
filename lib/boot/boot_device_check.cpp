/* VEXABootDeviceCheck: the boot partition's file system checked and repaired before it is written.
 * It is ext2, without a journal, and nothing else checks it: what a power cut left half-written
 * there would otherwise make the next writer fail, or corrupt it further. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "boot_internal.h"
#include "raii.h"
#include "vexa_boot.h"
#include "vexa_paths.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"

namespace {

/* e2fsck's exit bits. */
constexpr int kFsckCorrected = 1, kFsckRebootWanted = 2, kFsckLeftUncorrected = 4;

enum class Device { kExt2, kOther, kInUse, kUnreadable };

/* The superblock's magic says whether e2fsck has anything to look at; an exclusive open fails
 * while the partition is mounted, where a check would only stop. */
Device Probe(const char *device)
{
    vexa::UniqueFd fd(open(device, O_RDONLY | O_EXCL | O_CLOEXEC));
    if (!fd) return errno == EBUSY ? Device::kInUse : Device::kUnreadable;
    unsigned char magic[2];
    constexpr off_t kMagicOffset = 1024 + 56;
    if (pread(fd.get(), magic, sizeof magic, kMagicOffset) != static_cast<ssize_t>(sizeof magic))
        return Device::kUnreadable;
    return magic[0] == 0x53 && magic[1] == 0xEF ? Device::kExt2 : Device::kOther;
}

/* Runs the checker with mode ("-pf" or "-fy") and logs what it said; its exit code, or -1 when it
 * could not be run or did not exit. */
int RunChecker(const char *mode, const char *device)
{
    FILE *out = VLIBCPopen(VEXA_PATH_E2FSCK, "rB", mode, device, static_cast<char *>(nullptr));
    if (!out) {
        VLOG_ERR("fail to run %s %s " VLIBC_ERR_FMT, VEXA_PATH_E2FSCK, mode, VLIBC_ERR_ARGS);
        return -1;
    }
    char line[512];
    while (VLIBCProcFgets(line, sizeof line, out)) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0]) VLOG_ERR("%s: %s", device, line);
    }
    const int status = VLIBCPclose(out);
    const int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    VLOG_ERR("%s %s %s: exit %d", VEXA_PATH_E2FSCK, mode, device, code);
    return code;
}

bool Usable(int code) { return code >= 0 && (code & ~(kFsckCorrected | kFsckRebootWanted)) == 0; }

}  // namespace

extern "C" int VEXABootDeviceCheck(const char *device)
{
    if (!device) device = VEXA_PATH_BOOT_PARTITION;
    if (access(VEXA_PATH_E2FSCK, X_OK) != 0) {
        VLOG_ERR("no %s: %s is not checked", VEXA_PATH_E2FSCK, device);
        return 1;
    }
    // No one else may mount the partition while it is checked.
    if (!vexa::boot::SemWait()) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    vexa::ScopeGuard give_back([] { VEXABootSemSignal(); });
    vexa::boot::DropLeftMount();

    switch (Probe(device)) {
    case Device::kExt2:
        break;
    case Device::kOther:
        VLOG_ERR("%s holds no ext2 file system: not checked", device);
        return 1;
    case Device::kInUse:
        VLOG_ERR("%s is in use: not checked", device);
        return 1;
    case Device::kUnreadable:
        VLOG_ERR("fail to read %s [%m]", device);
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    // Forced: the clean flag says only that the last unmount happened, not that every write
    // before it reached the disk in order.
    int code = RunChecker("-pf", device);
    // Every image on the partition is rewritten by the install or put back by a restore, so a
    // repair that answers yes loses nothing that a later step relies on.
    if (code >= 0 && (code & kFsckLeftUncorrected)) code = RunChecker("-fy", device);
    if (!Usable(code)) {
        VLOG_ERR("%s cannot be repaired (e2fsck exit %d)", device, code);
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    if (code & kFsckCorrected) VLOG_ERR("%s was repaired", device);
    return 0;
}
