/* Partitions read through a mount that no other process sees: the process leaves the mount
 * namespace it shares, and each partition is mounted read-only without being attached to any
 * folder, reached only through the descriptor that holds it. */
#ifndef UPDT_STATUS_PRIVATE_MOUNT_H
#define UPDT_STATUS_PRIVATE_MOUNT_H

#include <string>

#include "raii.h"

/* Leaves the shared mount namespace for one of this process's own, with every mount private
 * to it; done once, later calls answer as the first. False, with why, when it cannot. */
bool EnterPrivateMountNamespace(std::string *why);

/* A write to the ext2/3/4 file system of the device open at fd that was cut short (a power
 * cut): inodes on its orphan list, which the kernel finishes at every mount, even a read-only
 * one with "norecovery". Such a partition is not mounted by a look. */
bool WriteCutShort(int fd);

/* A read-only mount of a partition that no folder shows; the file system goes when the last
 * descriptor into it closes. */
class DetachedMount {
public:
    DetachedMount() = default;
    /* Mounts device as type, read-only, without devices, set-id programs, execution or the
     * following of symbolic links; options are further flags for the file system ("norecovery").
     * An ext2/3/4 partition with a write cut short is not mounted (EROFS): the mount would write.
     * Empty, with why, when it cannot (errno kept). */
    static DetachedMount Open(const char *device, const char *type, const char *option, std::string *why);

    explicit operator bool() const { return static_cast<bool>(fd_); }
    /* "/proc/self/fd/N": the mount's root as a folder path, for calls that take paths. */
    const std::string &Path() const { return path_; }
    /* The mount's root opened as a folder; empty with errno when it cannot be. */
    vexa::UniqueFd OpenRoot() const;

private:
    vexa::UniqueFd fd_;
    std::string path_;
};

#endif
