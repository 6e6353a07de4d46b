/* VEXABootCheckedUnlock: the boot partition mounted as VEXABootUnlock does, its file system
 * checked and repaired first. It is ext2, without a journal, and nothing else checks it: what a
 * power cut left half-written there would otherwise make the next writer fail, or corrupt it
 * further. The check writes the device, so it runs as a writer: with the semaphore taken and the
 * install flag raised, held on into the mount without a gap. */
#include <errno.h>
#include <fcntl.h>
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

/* e2fsck's exit bits; anything above them (8 operational error, 16 usage, 32 cancelled, 126 and
 * 127 from a program that could not be started) says nothing about the file system. */
constexpr int kFsckCorrected = 1, kFsckLeftUncorrected = 4, kFsckVerdictBits = 7;

enum class Device { kExt2, kOther, kInUse, kUnopened };

/* The superblock's magic says whether e2fsck has anything to look at; an exclusive open fails
 * while the partition is mounted, where a check would only stop. */
Device Probe(const char *device)
{
    vexa::UniqueFd fd(open(device, O_RDONLY | O_EXCL | O_CLOEXEC));
    if (!fd) return errno == EBUSY ? Device::kInUse : Device::kUnopened;
    unsigned char magic[2];
    constexpr off_t kMagicOffset = 1024 + 56;
    if (pread(fd.get(), magic, sizeof magic, kMagicOffset) != static_cast<ssize_t>(sizeof magic))
        return Device::kOther;
    return magic[0] == 0x53 && magic[1] == 0xEF ? Device::kExt2 : Device::kOther;
}

/* What one run of the checker said: its exit code when it is a verdict on the file system
 * (0 to 7), else -1. Its output and status are logged either way. */
int RunChecker(const char *mode, const char *device)
{
    FILE *out = VLIBCPopen(VEXA_PATH_E2FSCK, "rB", mode, device, static_cast<char *>(nullptr));
    if (!out) {
        VLOG_ERR("fail to run %s %s %s " VLIBC_ERR_FMT, VEXA_PATH_E2FSCK, mode, device, VLIBC_ERR_ARGS);
        return -1;
    }
    char line[512];
    while (VLIBCProcFgets(line, sizeof line, out)) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0]) VLOG_ERR("%s: %s", device, line);
    }
    const int status = VLIBCPclose(out);
    if (status != -1 && WIFSIGNALED(status)) {
        VLOG_ERR("%s %s %s: killed by signal %d", VEXA_PATH_E2FSCK, mode, device, WTERMSIG(status));
        return -1;
    }
    if (status == -1 || !WIFEXITED(status)) {
        VLOG_ERR("%s %s %s: no exit status " VLIBC_ERR_FMT, VEXA_PATH_E2FSCK, mode, device, VLIBC_ERR_ARGS);
        return -1;
    }
    const int code = WEXITSTATUS(status);
    VLOG_ERR("%s %s %s: exit %d", VEXA_PATH_E2FSCK, mode, device, code);
    return (code & ~kFsckVerdictBits) == 0 ? code : -1;
}

/* False only when the file system has errors that the repair left. Whatever keeps the check
 * from giving a verdict (no checker, no boot lock, a device that cannot be opened, a checker
 * that cannot run or fails) leaves the partition as without a checker: the mount decides. */
bool Check(const char *device, bool held)
{
    if (!held) {
        VLOG_ERR("%s is not checked without the boot lock", device);
        return true;
    }
    if (access(VEXA_PATH_E2FSCK, X_OK) != 0) {
        VLOG_ERR("no %s: %s is not checked", VEXA_PATH_E2FSCK, device);
        return true;
    }
    switch (Probe(device)) {
    case Device::kExt2:
        break;
    case Device::kOther:
        VLOG_ERR("%s holds no ext2 file system: not checked", device);
        return true;
    case Device::kInUse:
        VLOG_ERR("%s is in use: not checked", device);
        return true;
    case Device::kUnopened:
        VLOG_ERR("%s cannot be opened: not checked [%m]", device);
        return true;
    }
    // Forced: the clean flag says only that the last unmount happened, not that every write
    // before it reached the disk in order.
    int code = RunChecker("-pf", device);
    // Every image on the partition is rewritten by the install or put back by a restore, so a
    // repair that answers yes loses nothing that a later step relies on.
    if (code >= 0 && (code & kFsckLeftUncorrected)) code = RunChecker("-fy", device);
    if (code < 0) {
        VLOG_ERR("%s is not checked: %s gave no verdict", device, VEXA_PATH_E2FSCK);
        return true;
    }
    if (code & kFsckLeftUncorrected) {
        VLOG_ERR("%s cannot be repaired (e2fsck exit %d)", device, code);
        return false;
    }
    if (code & kFsckCorrected) VLOG_ERR("%s was repaired", device);
    return true;
}

}  // namespace

extern "C" int VEXABootCheckedUnlock(void)
{
    return vexa::boot::DeviceUnlock(VEXA_PATH_BOOT_PARTITION, Check);
}
