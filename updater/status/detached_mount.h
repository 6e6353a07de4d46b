/* Partitions and folders read through a read-only mount that no folder shows: a partition is
 * mounted without being attached anywhere, a folder on a mount that others write (an update
 * volume) is read through a read-only copy of that mount, so that reading changes nothing, not
 * even an access time. Each is reached only through the descriptor that holds it and is gone
 * when that closes; no mount namespace of its own is needed, so it works in a chroot whose
 * root is a plain folder too. */
#ifndef UPDT_STATUS_DETACHED_MOUNT_H
#define UPDT_STATUS_DETACHED_MOUNT_H

#include <string>

#include "raii.h"

/* A write to the ext2/3/4 file system of the device open at fd that was cut short (a power
 * cut): inodes on its orphan list, which the kernel finishes at every mount, even a read-only
 * one with "norecovery". Such a partition is not mounted by a look. */
bool WriteCutShort(int fd);

class DetachedMount {
public:
    DetachedMount() = default;
    /* Mounts device as type, read-only, without devices, set-id programs, execution or the
     * following of symbolic links; option is a further flag for the file system ("norecovery").
     * An ext2/3/4 partition with a write cut short is not mounted (EROFS): the mount would write.
     * Empty, with why, when it cannot (errno kept). */
    static DetachedMount Open(const char *device, const char *type, const char *option, std::string *why);
    /* A read-only copy of the mount that holds the folder at path, rooted at that folder (a
     * link at path is not followed). Empty, with why, when it cannot (errno kept: ENOENT when
     * nothing is there, ENOTDIR when it is no folder). */
    static DetachedMount Copy(const char *path, std::string *why);

    explicit operator bool() const { return static_cast<bool>(fd_); }
    /* "/proc/self/fd/N": the mount's root as a folder path, for calls that take paths. */
    const std::string &Path() const { return path_; }
    /* The mount's root opened as a folder; empty with errno when it cannot be. */
    vexa::UniqueFd OpenRoot() const;
    /* The descriptor of the mount's root (owned by this object). */
    int Fd() const { return fd_.get(); }

private:
    vexa::UniqueFd fd_;
    std::string path_;
};

#endif
