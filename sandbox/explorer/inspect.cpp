/* The private work space, e2fsck, read-only loop mounts and file reads. */
#include "inspect.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "internal.h"
#include "recording.h"
#include "raii.h"

namespace crashstates {

namespace {

const char *FsckProgram()
{
    for (const char *p : {"/usr/sbin/e2fsck", "/sbin/e2fsck"})
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

}  // namespace

// Each step leaves the process in its own mount namespace, so a failure after unshare still leaves
// every mount it made private; callers simply stop on false.
bool EnterPrivateWorkspace(const std::string &work_dir, std::string *error)
{
    // Gives the process its own copy of the mount table; nothing mounted after this line is added
    // to the host's table.
    if (unshare(CLONE_NEWNS) != 0) {
        *error = Errno("unshare(CLONE_NEWNS)");
        return false;
    }
    // Without a recursive MS_PRIVATE, mounts made here could still propagate back through mounts
    // the host shares.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *error = Errno("making / private");
        return false;
    }
    // Taken in this namespace before the tmpfs can hide it (a build under work_dir).
    const std::string bin_dir = vexa::sandbox::BinDir();
    // The O_PATH descriptor keeps reaching the build directory even after the tmpfs at work_dir
    // covers the path it was opened by; a failed open leaves bin empty.
    vexa::UniqueFd bin(open(bin_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (mount("crashstates", work_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0) {
        *error = Errno("tmpfs at " + work_dir);
        return false;
    }
    // When the open failed, the tmpfs is in place and VEXA_BIN_DIR is left as it was.
    if (!bin) return true;  // no build here: only the reruns need one, and they say so
    // The bind source goes through /proc/self/fd, so it names the opened directory rather than the
    // now hidden path.
    const std::string kept = work_dir + "/build-bin", from = "/proc/self/fd/" + std::to_string(bin.get());
    // A bind mount does not take MS_RDONLY in the call that creates it, so a second remount call
    // makes it read-only, nosuid and nodev.
    if (mkdir(kept.c_str(), 0755) != 0 || mount(from.c_str(), kept.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, kept.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
        *error = Errno("binding " + bin_dir + " at " + kept);
        return false;
    }
    // The last argument 1 overwrites any VEXA_BIN_DIR already set.
    setenv("VEXA_BIN_DIR", kept.c_str(), 1);
    return true;
}

// The outcome follows from the exit code alone; the output is whatever e2fsck wrote to stdout and
// stderr, in one stream.
FsckResult RunFsck(const std::string &image)
{
    FsckResult r;
    const char *program = FsckProgram();
    int fds[2];
    // With O_CLOEXEC, only the ends the child duplicates onto descriptors 0 to 2 survive the exec.
    if (!program || pipe2(fds, O_CLOEXEC) != 0) {
        r.output = program ? Errno("pipe") : "no e2fsck in /usr/sbin or /sbin";
        r.outcome = Fsck::kUnrepairable;
        return r;
    }
    const pid_t pid = fork();
    // The child's stdin is /dev/null, so e2fsck cannot wait on input. Exit 126 (redirection
    // failed) and 127 (exec failed) both map to kUnrepairable below.
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) _exit(126);
        execl(program, "e2fsck", "-p", image.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent's write end is closed before the pid check, so read reaches end of file once the
    // child exits, and the pipe is fully closed on a failed fork too.
    close(fds[1]);
    vexa::UniqueFd out(fds[0]);
    if (pid < 0) {
        r.output = Errno("fork");
        r.outcome = Fsck::kUnrepairable;
        return r;
    }
    char buf[4096];
    // Reads until end of file and retries on EINTR; any other read error stops reading but the
    // child is still reaped.
    for (ssize_t n; (n = read(out.get(), buf, sizeof buf)) != 0;) {
        if (n > 0) r.output.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives code 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Codes 1 to 3 count as repaired, anything above 3 as unrepairable; for example, 4 gives
    // kUnrepairable.
    r.outcome = r.code == 0 ? Fsck::kClean : r.code <= 3 ? Fsck::kRepaired : Fsck::kUnrepairable;
    return r;
}

// An empty dir_ means Mount never succeeded, so there is nothing to unmount; a failed plain
// unmount falls back to a lazy detach.
ReadOnlyMount::~ReadOnlyMount()
{
    if (dir_.empty()) return;
    if (umount2(dir_.c_str(), 0) != 0) umount2(dir_.c_str(), MNT_DETACH);
}

bool ReadOnlyMount::Mount(const std::string &image, const std::string &dir, const std::string &fstype,
                          std::string *error)
{
    std::string dev;
    vexa::UniqueFd loop;
    try {
        // AttachLoop reports failure by throwing, which becomes the error text and a false return.
        const vexa::sandbox::detail::Loop attached = vexa::sandbox::detail::AttachLoop(image, false, true);
        loop.reset(attached.fd);
        dev = "/dev/loop" + std::to_string(attached.number);
    } catch (const std::exception &e) {
        *error = e.what();
        return false;
    }
    const unsigned long flags = MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC;
    int rc = mount(dev.c_str(), dir.c_str(), fstype.c_str(), flags, nullptr);
    // a kernel without the ext2 driver serves ext2 with the ext4 one
    if (rc != 0 && errno == ENODEV && fstype == "ext2") rc = mount(dev.c_str(), dir.c_str(), "ext4", flags, nullptr);
    if (rc != 0) {
        *error = Errno("mounting " + image);
        return false;  // closing loop detaches it
    }
    // dir_ is set only once the mount exists, so the destructor never unmounts a directory this
    // object did not mount.
    dir_ = dir;
    return true;  // the mount keeps the device; it detaches itself at the unmount
}

FileRead ReadFile(const std::string &path)
{
    FileRead r;
    // O_NOFOLLOW makes a symlink at the name fail to open (kUnreadable). O_NONBLOCK keeps a FIFO
    // from blocking the open, and fstat then rejects it as not regular.
    vexa::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (!fd) {
        // Only ENOENT counts as absent; every other open error is kUnreadable.
        r.kind = errno == ENOENT ? FileRead::kAbsent : FileRead::kUnreadable;
        return r;
    }
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        r.kind = FileRead::kUnreadable;
        return r;
    }
    char buf[65536];
    // A read error other than EINTR returns kUnreadable with partial content, which FileRead's
    // operator== never treats as equal to anything.
    for (ssize_t n; (n = read(fd.get(), buf, sizeof buf)) != 0;) {
        if (n > 0) r.content.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR) {
            r.kind = FileRead::kUnreadable;
            return r;
        }
    }
    r.kind = FileRead::kRead;
    return r;
}

bool WriteAt(int dirfd, const char *name, const std::string &text)
{
    vexa::UniqueFd fd(openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    // A short write counts as failure; there is no retry loop.
    if (fd && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size())) return true;
    // Closing the descriptor may itself change errno, so the value from openat or write is saved
    // and put back for the caller.
    const int error = errno;  // the caller names it
    fd.reset();
    errno = error;
    return false;
}

}  // namespace crashstates
