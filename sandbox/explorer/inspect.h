/* Looking at a file system image as the next boot would: e2fsck, then a read-only mount, in
 * a private mount namespace so that the host never sees a mount. */
#ifndef CRASHSTATES_INSPECT_H
#define CRASHSTATES_INSPECT_H

#include <string>

namespace crashstates {

/* Enters a mount namespace of its own (everything private) with a fresh tmpfs at work_dir.
 * Nothing done afterwards under work_dir, nor any mount, reaches the host. The build's programs
 * that an appliance takes in stay reachable wherever the build lies (under work_dir too):
 * bound read-only at work_dir/build-bin, which $VEXA_BIN_DIR then names. */
bool EnterPrivateWorkspace(const std::string &work_dir, std::string *error);

enum class Fsck { kNone, kClean, kRepaired, kUnrepairable };

struct FsckResult {
    Fsck outcome = Fsck::kNone;
    int code = -1;       // e2fsck's exit status (128 + signal when killed)
    std::string output;  // what it printed
};

/* e2fsck -p on an image: 0 clean, 1 or 2 repaired, 4 or more unrepairable. */
FsckResult RunFsck(const std::string &image);

/* The image mounted read-only on a loop device that detaches itself; unmounted with the
 * object. */
class ReadOnlyMount {
public:
    ReadOnlyMount() = default;
    ReadOnlyMount(const ReadOnlyMount &) = delete;
    ReadOnlyMount &operator=(const ReadOnlyMount &) = delete;
    ~ReadOnlyMount();

    bool Mount(const std::string &image, const std::string &dir, const std::string &fstype, std::string *error);

private:
    std::string dir_;
};

/* A file read from a mounted state. */
struct FileRead {
    enum Kind { kAbsent, kUnreadable, kRead } kind = kAbsent;
    std::string content;

    bool operator==(const FileRead &o) const
    {
        return kind != kUnreadable && kind == o.kind && content == o.content;
    }
};

/* Reads a regular file without following a link at its name. */
FileRead ReadFile(const std::string &path);

/* Writes TEXT as the file NAME in DIRFD (AT_FDCWD: NAME is a path), without following a link at
 * its name; false with errno set when it could not. Never throws: a forked child calls it. */
bool WriteAt(int dirfd, const char *name, const std::string &text);

}  // namespace crashstates

#endif
