/* DetachedMount: a look at a partition or a folder that no one else sees and that writes nothing. */
#include "detached_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_path.h"

namespace {

// These attributes go on both kinds of mount, opened and copied. The mount is read-only, honours
// no set-id bit or device node, runs nothing and resolves no symbolic link inside it.
constexpr uint64_t kReadOnlyAttrs =
    MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC | MOUNT_ATTR_NOSYMFOLLOW;

}  // namespace

// Reads the superblock's first 236 bytes (the last orphan field ends at 232 + 4). A short read or
// a wrong magic gives false, so a device that is not ext never counts as cut short. Otherwise it
// is true when either the last orphan field or the orphan-present flag is set.
bool WriteCutShort(int fd)
{
    // The superblock's fields, little-endian, at their offsets within it.
    constexpr off_t kSuperblock = 1024;
    constexpr size_t kMagic = 56, kRoCompat = 100, kLastOrphan = 232;
    constexpr uint32_t kOrphanPresent = 0x10000;  // the orphan file holds entries
    unsigned char sb[kLastOrphan + 4];
    if (pread(fd, sb, sizeof sb, kSuperblock) != static_cast<ssize_t>(sizeof sb)) return false;
    // Assembles a little-endian word. For example, bytes 00 00 01 00 at kRoCompat give 0x10000,
    // which sets kOrphanPresent.
    const auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(sb[at]) | static_cast<uint32_t>(sb[at + 1]) << 8 |
               static_cast<uint32_t>(sb[at + 2]) << 16 | static_cast<uint32_t>(sb[at + 3]) << 24;
    };
    if (sb[kMagic] != 0x53 || sb[kMagic + 1] != 0xEF) return false;
    return le32(kLastOrphan) != 0 || (le32(kRoCompat) & kOrphanPresent) != 0;
}

// Only types beginning with "ext" are probed for a cut-short write. If the device cannot be opened
// for that probe, the check is skipped and the mount goes ahead. The steps run in order: fsopen,
// then source, "ro" and the optional flag, then create, then fsmount.
DetachedMount DetachedMount::Open(const char *device, const char *type, const char *option, std::string *why)
{
    DetachedMount m;
    if (strncmp(type, "ext", 3) == 0) {
        vexa::UniqueFd dev(open(device, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (dev && WriteCutShort(dev.get())) {
            if (why) *why = "a write to it was cut short, which a mount, even read-only, would finish";
            errno = EROFS;
            return m;
        }
    }
    vexa::UniqueFd fs(fsopen(type, FSOPEN_CLOEXEC));
    // errno is saved before the message is built, since strerror and the string allocation may
    // change it.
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
    const int fd = fsmount(fs.get(), FSMOUNT_CLOEXEC, kReadOnlyAttrs);
    if (fd < 0) return failed("cannot mount as");
    // The mount lives only as long as fd_. path_ lets calls that take paths reach it.
    m.fd_.reset(fd);
    m.path_ = vexa::FdPath(fd).text;
    return m;
}

// Clones the mount at path without following a final link, and rejects anything that is not a
// folder. The read-only attributes go on the clone alone, so the original mount stays writable for
// others.
DetachedMount DetachedMount::Copy(const char *path, std::string *why)
{
    DetachedMount m;
    const auto failed = [&](const char *step, int err) {
        if (why) *why = std::string(step) + ": " + strerror(err);
        errno = err;
        return DetachedMount{};
    };
    // A copy of the mount itself, attached nowhere: only this copy turns read-only.
    vexa::UniqueFd fd(open_tree(AT_FDCWD, path, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW));
    if (!fd) return failed("cannot copy its mount", errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return failed("cannot read it", errno);
    if (!S_ISDIR(st.st_mode)) return failed("not a folder", ENOTDIR);
    struct mount_attr attr {};
    attr.attr_set = kReadOnlyAttrs;
    // AT_EMPTY_PATH applies the attributes to the clone's own descriptor.
    if (mount_setattr(fd.get(), "", AT_EMPTY_PATH, &attr, sizeof attr) != 0)
        return failed("cannot make its copy read-only", errno);
    m.fd_ = std::move(fd);
    m.path_ = vexa::FdPath(m.fd_.get()).text;
    return m;
}

// Returns a fresh descriptor of the root. The caller owns it and may close it apart from the
// mount.
vexa::UniqueFd DetachedMount::OpenRoot() const
{
    return vexa::UniqueFd(openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}
