/* LookAtBootPartition: the boot partition as a reader sees it, changing nothing. The boot
 * semaphore is held meanwhile, as every user of the partition holds it, so that no one mounts it
 * for writing during the look; the install flag is never raised, since nothing is written. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fd_path.h"
#include "folder_look.h"
#include "looks.h"
#include "private_mount.h"
#include "vexa_boot.h"
#include "vexa_paths.h"
#include "vlibc_proc.h"

namespace {

/* How long a look waits for another user of the boot device. */
constexpr int kSemaphoreWaitMs = 10000;
/* The checker's lines worth showing. */
constexpr size_t kFsckLinesKept = 20;

enum class Device { kExt2, kExt2CutShort, kOther, kInUse, kMissing, kUnreadable };

/* The superblock's magic says which file system to mount; the exclusive open fails while the
 * partition is mounted, which with the semaphore held means that a holder died holding it. */
Device Probe(const char *device)
{
    vexa::UniqueFd fd(open(device, O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return errno == EBUSY ? Device::kInUse : errno == ENOENT ? Device::kMissing : Device::kUnreadable;
    unsigned char magic[2];
    constexpr off_t kMagicOffset = 1024 + 56;
    if (pread(fd.get(), magic, sizeof magic, kMagicOffset) != static_cast<ssize_t>(sizeof magic))
        return Device::kUnreadable;
    if (magic[0] != 0x53 || magic[1] != 0xEF) return Device::kOther;
    return WriteCutShort(fd.get()) ? Device::kExt2CutShort : Device::kExt2;
}

/* "/sbin/e2fsck -fn": a forced check that opens the partition read-only and answers no. */
void CheckFileSystem(BootLook *look)
{
    if (access(VEXA_PATH_E2FSCK, X_OK) != 0) {
        look->fs_why = "no " VEXA_PATH_E2FSCK;
        return;
    }
    FILE *out = VLIBCPopen(VEXA_PATH_E2FSCK, "rB", "-fn", look->device.c_str(), static_cast<char *>(nullptr));
    if (!out) {
        look->fs_why = VEXA_PATH_E2FSCK " cannot be run";
        return;
    }
    char line[512];
    while (VLIBCProcFgets(line, sizeof line, out)) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0] && look->fsck_output.size() < kFsckLinesKept) look->fsck_output.push_back(line);
    }
    const int status = VLIBCPclose(out);
    if (status == -1 || !WIFEXITED(status)) {
        look->fs_why = VEXA_PATH_E2FSCK " did not finish";
        return;
    }
    const int code = WEXITSTATUS(status);
    look->fsck_exit = code;
    if (code == 0) look->fs = BootLook::Fs::kClean;
    else if (code & 4) look->fs = BootLook::Fs::kErrors;  // left uncorrected, as -n leaves everything
    else look->fs_why = "e2fsck exit " + std::to_string(code);
}

/* The partition's files (its lost+found aside) and whether its list verifies them, read
 * through the open root of a mount of it. */
void ReadRoot(BootLook *look, int root, std::vector<std::string> *notes)
{
    for (FileEntry &e : ListFolder(root, look->device, notes))
        if (e.name != "lost+found") look->images.push_back(std::move(e));
    look->list = CheckList(vexa::FdPath(root).text, look->device, notes);
    look->looked = true;
}

void LookThroughMount(BootLook *look, const char *type, std::vector<std::string> *notes)
{
    std::string why;
    if (!EnterPrivateMountNamespace(&why)) {
        look->not_looked_why = why;
        return;
    }
    DetachedMount mount = DetachedMount::Open(look->device.c_str(), type, nullptr, &why);
    if (!mount) {
        look->not_looked_why = "the partition cannot be mounted read-only: " + why;
        return;
    }
    vexa::UniqueFd root = mount.OpenRoot();
    if (!root) {
        look->not_looked_why = std::string("the partition's root cannot be opened: ") + strerror(errno);
        return;
    }
    ReadRoot(look, root.get(), notes);
    // Every descriptor into the mount closes here, before the semaphore is given back: the
    // read-only file system must be gone before a writer mounts the partition.
}

/* With the semaphore held, a partition still mounted at the one mount point was left there by a
 * holder that died: read through that mount (our namespace's copy of it, made read-only), after
 * making sure it is a mount of the partition and not something planted at the name. */
void LookThroughLeftMount(BootLook *look, std::vector<std::string> *notes)
{
    look->fs_why = "mounted at " VEXA_PATH_BOOT_MOUNT " by a holder that died";
    std::string why;
    struct stat dev;
    if (!EnterPrivateMountNamespace(&why) || stat(look->device.c_str(), &dev) != 0) {
        look->not_looked_why = "the partition is mounted: " + why;
        return;
    }
    vexa::UniqueFd root(open(VEXA_PATH_BOOT_MOUNT, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!root || fstat(root.get(), &st) != 0 || st.st_dev != dev.st_rdev) {
        look->not_looked_why = "the partition is mounted, but not at " VEXA_PATH_BOOT_MOUNT;
        return;
    }
    // Only this namespace's copy of the mount turns read-only; the one the dead holder left is
    // as it was, for the next user to take away.
    if (mount(nullptr, vexa::FdPath(root.get()).text, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        look->not_looked_why = std::string("the partition is mounted and cannot be read read-only: ") + strerror(errno);
        return;
    }
    notes->push_back(look->device + " is mounted at " VEXA_PATH_BOOT_MOUNT
                     " by a holder that died; read there; the next update takes that mount away");
    ReadRoot(look, root.get(), notes);
}

}  // namespace

BootLook LookAtBootPartition(std::vector<std::string> *notes)
{
    BootLook look;
    look.device = VEXA_PATH_BOOT_PARTITION;
    const int taken = VEXABootSemTimedWait(kSemaphoreWaitMs);
    if (taken == 0) {
        look.not_looked_why = "another user of the boot device held it for " + std::to_string(kSemaphoreWaitMs / 1000) + " s";
        return look;
    }
    if (taken < 0) {
        look.not_looked_why = "the boot semaphore cannot be had";
        return look;
    }
    vexa::ScopeGuard give_back([] { VEXABootSemSignal(); });

    switch (Probe(look.device.c_str())) {
    case Device::kMissing:
        look.not_looked_why = "no such device";
        return look;
    case Device::kUnreadable:
        look.not_looked_why = std::string("the partition cannot be read: ") + strerror(errno);
        return look;
    case Device::kInUse:
        LookThroughLeftMount(&look, notes);
        return look;
    case Device::kOther:
        look.fs_why = "not ext2";
        LookThroughMount(&look, "vfat", notes);
        return look;
    case Device::kExt2:
        CheckFileSystem(&look);
        LookThroughMount(&look, "ext2", notes);
        return look;
    case Device::kExt2CutShort:
        CheckFileSystem(&look);
        look.write_cut_short = true;
        look.not_looked_why = "a write to it was cut short (a power cut during an update), which a mount, even "
                              "read-only, would finish: left as it is for the next update, which repairs it";
        return look;
    }
    return look;
}
