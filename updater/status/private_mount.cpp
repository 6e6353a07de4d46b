/* EnterPrivateMountNamespace and DetachedMount: a look at a partition that no one else sees. */
#include "fd_path.h"
#include "private_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

bool EnterPrivateMountNamespace(std::string *why)
{
    // It is -1 until the first call; after that, the saved errno lets every later call answer, and
    // build why, as the first did.
    static int entered = -1;  // -1 not tried, else errno of the attempt (0: done)
    if (entered < 0) {
        entered = 0;
        // The mount is tried only if unshare succeeded; making every mount private recursively
        // stops mounts from propagating between this namespace and the one it left.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            entered = errno;
    }
    if (entered != 0 && why) *why = std::string("no mount namespace of its own: ") + strerror(entered);
    return entered == 0;
}

bool WriteCutShort(int fd)
{
    // The superblock's fields, little-endian, at their offsets within it.
    constexpr off_t kSuperblock = 1024;
    constexpr size_t kMagic = 56, kRoCompat = 100, kLastOrphan = 232;
    constexpr uint32_t kOrphanPresent = 0x10000;  // the orphan file holds entries
    // Bytes 1024 through 1259 of the device: the superblock up to the end of its last-orphan
    // field.
    unsigned char sb[kLastOrphan + 4];
    // A short or failed read counts as no cut write, so the mount is then tried.
    if (pread(fd, sb, sizeof sb, kSuperblock) != static_cast<ssize_t>(sizeof sb)) return false;
    const auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(sb[at]) | static_cast<uint32_t>(sb[at + 1]) << 8 |
               static_cast<uint32_t>(sb[at + 2]) << 16 | static_cast<uint32_t>(sb[at + 3]) << 24;
    };
    // The ext magic 0xEF53, low byte first; any other file system answers false.
    if (sb[kMagic] != 0x53 || sb[kMagic + 1] != 0xEF) return false;
    return le32(kLastOrphan) != 0 || (le32(kRoCompat) & kOrphanPresent) != 0;
}

DetachedMount DetachedMount::Open(const char *device, const char *type, const char *option, std::string *why)
{
    DetachedMount m;
    // Only for types beginning with "ext"; a device that cannot be opened skips the check.
    if (strncmp(type, "ext", 3) == 0) {
        vexa::UniqueFd dev(open(device, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (dev && WriteCutShort(dev.get())) {
            if (why) *why = "a write to it was cut short, which a mount, even read-only, would finish";
            errno = EROFS;
            return m;
        }
    }
    vexa::UniqueFd fs(fsopen(type, FSOPEN_CLOEXEC));
    // errno is saved before why is built and restored after, so the caller sees the failing call's
    // errno.
    const auto failed = [&](const char *step) {
        const int err = errno;
        if (why) *why = std::string(step) + " " + type + ": " + strerror(err);
        errno = err;
        return DetachedMount{};
    };
    if (!fs) return failed("no file system");
    if (fsconfig(fs.get(), FSCONFIG_SET_STRING, "source", device, 0) != 0 ||
        fsconfig(fs.get(), FSCONFIG_SET_FLAG, "ro", nullptr, 0) != 0 ||
        (option && fsconfig(fs.get(), FSCONFIG_SET_FLAG, option, nullptr, 0) != 0))
        return failed("cannot set up");
    // The superblock itself read-only: nothing at all is written to the partition.
    if (fsconfig(fs.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) return failed("cannot mount as");
    // The mount is attached to no folder and lives only through fd; the file system context closes
    // on return.
    const int fd = fsmount(fs.get(), FSMOUNT_CLOEXEC,
                           MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC |
                               MOUNT_ATTR_NOSYMFOLLOW);
    if (fd < 0) return failed("cannot mount as");
    m.fd_.reset(fd);
    m.path_ = vexa::FdPath(fd).text;
    return m;
}

vexa::UniqueFd DetachedMount::OpenRoot() const
{
    return vexa::UniqueFd(openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}
