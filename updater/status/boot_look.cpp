/* LookAtBootPartition: the boot partition as a reader sees it, changing nothing. The boot
 * semaphore is held meanwhile, as every user of the partition holds it, so that no one mounts it
 * for writing during the look; the install flag is never raised, since nothing is written. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup_record.h"
#include "fd_path.h"
#include "detached_mount.h"
#include "folder_look.h"
#include "looks.h"
#include "timed_run.h"
#include "vexa_boot.h"
#include "vexa_paths.h"

namespace {

/* How long a look waits for another user of the boot device. */
constexpr int kSemaphoreWaitMs = 10000;
/* How long the checker may take on a partition of a few hundred MiB; past it the look goes on
 * without its answer rather than keep the boot device and an update waiting. */
constexpr int kFsckSeconds = 20;
/* The checker's lines worth showing. */
constexpr size_t kFsckLinesKept = 20;

enum class Device { kExt2, kExt2CutShort, kOther, kInUse, kMissing, kUnreadable };

/* The superblock's magic says which file system to mount; the exclusive open fails while the
 * partition is mounted, which with the semaphore held means that a holder died holding it. */
Device Probe(const char *device, int *err)
{
    vexa::UniqueFd fd(open(device, O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        *err = errno;
        return errno == EBUSY ? Device::kInUse : errno == ENOENT ? Device::kMissing : Device::kUnreadable;
    }
    unsigned char magic[2];
    constexpr off_t kMagicOffset = 1024 + 56;
    if (pread(fd.get(), magic, sizeof magic, kMagicOffset) != static_cast<ssize_t>(sizeof magic)) {
        *err = errno ? errno : EIO;
        return Device::kUnreadable;
    }
    if (magic[0] != 0x53 || magic[1] != 0xEF) return Device::kOther;
    return WriteCutShort(fd.get()) ? Device::kExt2CutShort : Device::kExt2;
}

/* "/sbin/e2fsck -fn": a forced check that opens the partition read-only and answers no; it
 * looks for a backup superblock when the first is gone. */
void CheckFileSystem(BootLook *look)
{
    if (access(VEXA_PATH_E2FSCK, X_OK) != 0) {
        look->fs_why = "no " VEXA_PATH_E2FSCK;
        return;
    }
    std::string device = look->device;
    char fn[] = "-fn";
    char *const argv[] = {const_cast<char *>(VEXA_PATH_E2FSCK), fn, device.data(), nullptr};
    TimedRun run = RunBounded(VEXA_PATH_E2FSCK, argv, kFsckSeconds, kFsckLinesKept);
    look->fsck_output = std::move(run.lines);
    if (!run.started) {
        look->fs_why = VEXA_PATH_E2FSCK " cannot be run";
        return;
    }
    if (run.timed_out) {
        look->fs_why = VEXA_PATH_E2FSCK " did not finish within " + std::to_string(kFsckSeconds) + " s";
        return;
    }
    if (!WIFEXITED(run.status)) {
        look->fs_why = VEXA_PATH_E2FSCK " did not finish";
        return;
    }
    const int code = WEXITSTATUS(run.status);
    look->fsck_exit = code;
    if (code == 0) look->fs = BootLook::Fs::kClean;
    else if (code & 4) look->fs = BootLook::Fs::kErrors;  // left uncorrected, as -n leaves everything
    else look->fs_why = "e2fsck exit " + std::to_string(code);
}

/* The partition's files (its lost+found aside), whether its list verifies them, and the
 * reference to the backup a roll back may restore, read through the open root of a mount. */
void ReadRoot(BootLook *look, int root, std::vector<std::string> *notes)
{
    for (FileEntry &e : ListFolder(root, look->device, notes))
        if (e.name != "lost+found") look->images.push_back(std::move(e));
    look->list = CheckList(vexa::FdPath(root).text, look->device, notes);
    ReadBackupRef(root, look);
    look->looked = true;
}

/* Mounted, read and let go: every descriptor into the mount closes before the semaphore is
 * given back, so that the read-only file system is gone before a writer mounts the partition. */
bool LookThroughMount(BootLook *look, const char *type, std::vector<std::string> *notes, std::string *why)
{
    DetachedMount mount = DetachedMount::Open(look->device.c_str(), type, nullptr, why);
    if (!mount) return false;
    vexa::UniqueFd root = mount.OpenRoot();
    if (!root) {
        *why = std::string("its root cannot be opened: ") + strerror(errno);
        return false;
    }
    ReadRoot(look, root.get(), notes);
    return true;
}

/* With the semaphore held, a partition still mounted at the one mount point was left there by a
 * holder that died: read through a read-only copy of that mount, after making sure it is a
 * mount of the partition and not something planted at the name. The copy goes with this call. */
void LookThroughLeftMount(BootLook *look, std::vector<std::string> *notes)
{
    look->fs_why = "mounted at " VEXA_PATH_BOOT_MOUNT " by a holder that died";
    struct stat dev, st;
    std::string why;
    if (stat(look->device.c_str(), &dev) != 0) {
        look->not_looked_why = "the partition is mounted";
        return;
    }
    DetachedMount copy = DetachedMount::Copy(VEXA_PATH_BOOT_MOUNT, &why);
    if (!copy || fstat(copy.Fd(), &st) != 0 || st.st_dev != dev.st_rdev) {
        look->not_looked_why = copy ? "the partition is mounted, but not at " VEXA_PATH_BOOT_MOUNT
                                    : "the partition is mounted and cannot be read read-only: " + why;
        return;
    }
    vexa::UniqueFd root = copy.OpenRoot();
    if (!root) {
        look->not_looked_why = std::string("the partition is mounted and its root cannot be opened: ") + strerror(errno);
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

    int err = 0;
    std::string why;
    switch (Probe(look.device.c_str(), &err)) {
    case Device::kMissing:
        look.not_looked_why = "no such device";
        return look;
    case Device::kUnreadable:
        look.damaged = true;
        look.not_looked_why = std::string("the partition cannot be read: ") + strerror(err);
        return look;
    case Device::kInUse:
        LookThroughLeftMount(&look, notes);
        return look;
    case Device::kOther:
        // Some appliances keep the boot partition on vfat; anything else is a file system the
        // kernel cannot read, which the checker may still find a backup superblock of.
        look.fs_why = "not ext2";
        if (LookThroughMount(&look, "vfat", notes, &why)) return look;
        CheckFileSystem(&look);
        look.damaged = true;
        look.not_looked_why = "its file system cannot be read: no ext2 superblock, and not vfat (" + why + ")";
        return look;
    case Device::kExt2:
        CheckFileSystem(&look);
        if (!LookThroughMount(&look, "ext2", notes, &why)) {
            look.damaged = true;
            look.not_looked_why = "the partition cannot be mounted read-only: " + why;
        }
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
