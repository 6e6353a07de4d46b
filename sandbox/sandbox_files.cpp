/* The test's view into the appliance: its files resolved inside its root, the boot partitions'
 * contents, and what the stand-ins, the log and the install flag recorded. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "internal.h"

namespace vexa::sandbox {

using namespace detail;

namespace {

// Drops trailing slashes, then splits at the last one: "/a/b/" gives parent "/a" and name "b",
// "/a" gives "/" and "a", and a bare "x" gives "/" and "x". For "/" the parent is "/" again and
// the name is empty.
void SplitPath(const std::string &path, std::string *parent, std::string *name)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    *parent = slash == std::string::npos || slash == 0 ? "/" : p.substr(0, slash);
    *name = slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// Forks a child that enters the sandbox's mount and IPC namespaces and its root, runs FN with the
// write end of a pipe, and returns all that FN wrote. The child's exit status is never looked at,
// so a failed setup or a throwing FN shows only as empty or short data. With PRIVATE_MOUNTS,
// mounts the child makes end with it.
std::string Sandbox::Inside(const std::function<void(int)> &fn, bool private_mounts) const
{
    int p[2];
    Check(pipe2(p, O_CLOEXEC) == 0, "pipe");
    pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        close(p[0]);
        /* chroot first: the private copy then carries the root over to its own mounts */
        if (setns(mntns_, CLONE_NEWNS) != 0 || setns(ipcns_, CLONE_NEWIPC) != 0 || fchdir(root_) != 0 ||
            chroot(".") != 0 || chdir("/") != 0)
            _exit(1);
        if (private_mounts && unshare(CLONE_NEWNS) != 0) _exit(1);
        // An exception ends the child with status 1 instead of unwinding through its forked copy
        // of the caller's stack.
        try {
            fn(p[1]);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    // The parent must drop its own write end, or ReadAll would never see end of file while a
    // writer stays open.
    close(p[1]);
    std::string data = ReadAll(p[0]);
    close(p[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return data;
}

std::optional<std::string> Sandbox::ReadFile(const std::string &path) const
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, so the type
    // check below can turn it away.
    int fd = Resolve(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    /* regular files only: reading the install-flag FIFO here would take bytes from its record */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string text = ReadAll(fd);
    close(fd);
    return text;
}

bool Sandbox::Exists(const std::string &path) const
{
    // With O_PATH and O_NOFOLLOW a final symlink is opened as the link itself, so a link whose
    // target is missing still counts as existing.
    int fd = Resolve(path, O_PATH | O_NOFOLLOW);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool Sandbox::IsDir(const std::string &path) const
{
    // Without O_NOFOLLOW, a symlink that leads to a folder counts as a folder.
    int fd = Resolve(path, O_PATH | O_DIRECTORY);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Entry names come back sorted by byte value, without "." and ".."; a missing or unreadable folder
// gives an empty list.
std::vector<std::string> Sandbox::List(const std::string &dir) const
{
    std::vector<std::string> names;
    std::map<std::string, std::string> tree;
    int fd = Resolve(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return names;
    // On success the DIR stream owns FD and closedir releases it; on failure FD must be closed
    // here.
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return names;
    }
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Keys are relative to DIR in WalkTree's form ("sub/" for folders, "name@" for links); WalkTree
// reads a duplicate, so FD is still closed here.
std::map<std::string, std::string> Sandbox::Tree(const std::string &dir) const
{
    std::map<std::string, std::string> tree;
    int fd = Resolve(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return tree;
    WalkTree(fd, "", &tree);
    close(fd);
    return tree;
}

// Missing ancestors are made first with 0755, so MODE applies only to the last folder; an existing
// folder returns at once, which also ends the recursion at the top.
void Sandbox::MakeDir(const std::string &path, mode_t mode)
{
    if (IsDir(path)) return;
    std::string parent, name;
    SplitPath(path, &parent, &name);
    if (parent != path) MakeDir(parent, 0755);
    int fd = Resolve(parent, O_PATH | O_DIRECTORY);
    Check(fd >= 0, "sandbox: open " + parent);
    int rc = mkdirat(fd, name.c_str(), mode);
    // errno is kept across close so that Check reports the mkdirat error.
    int e = errno;
    close(fd);
    errno = e;
    Check(rc == 0 || errno == EEXIST, "sandbox: mkdir " + path);
}

void Sandbox::WriteFile(const std::string &path, const File &file)
{
    std::string parent, name;
    SplitPath(path, &parent, &name);
    MakeDir(parent);
    int fd = Resolve(path, O_WRONLY | O_CREAT | O_TRUNC, file.mode);
    Check(fd >= 0, "sandbox: create " + path);
    // fchmod sets FILE.mode exactly: the mode passed to the open is filtered by the umask and has
    // no effect on a file that already exists.
    bool ok = WriteAll(fd, file.content) && fchmod(fd, file.mode) == 0;
    close(fd);
    Check(ok, "sandbox: write " + path);
}

void Sandbox::Symlink(const std::string &target, const std::string &path)
{
    std::string parent, name;
    SplitPath(path, &parent, &name);
    MakeDir(parent);
    int fd = Resolve(parent, O_PATH | O_DIRECTORY);
    Check(fd >= 0, "sandbox: open " + parent);
    int rc = symlinkat(target.c_str(), fd, name.c_str());
    close(fd);
    Check(rc == 0, "sandbox: symlink " + path);
}

// Removes a file, a link or an empty folder: unlinkat without flags fails with EISDIR on a folder,
// and the second call removes it only when empty. A missing parent or any other error is ignored.
void Sandbox::Remove(const std::string &path)
{
    std::string parent, name;
    SplitPath(path, &parent, &name);
    int fd = Resolve(parent, O_PATH | O_DIRECTORY);
    if (fd < 0) return;
    if (unlinkat(fd, name.c_str(), 0) != 0 && errno == EISDIR) unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    close(fd);
}

std::string Sandbox::WritePatch(const std::string &dir, const PatchFolder &patch)
{
    MakeDir(dir);
    for (const auto &[name, file] : patch.files) WriteFile(dir + "/" + name, file);
    for (const auto &name : patch.standins) WriteFile(dir + "/" + name, File(StandinScript(BaseName(name)), 0755));
    if (patch.updater) {
        std::string binary;
        if (!GetFile(BinDir() + "/updater", &binary))
            throw std::runtime_error("sandbox: no " + BinDir() + "/updater to put in the patch");
        WriteFile(dir + "/upd@te", File(binary, 0755));
    }
    if (patch.checksum) {
        RunResult r = Run({"/.sandbox/bin/patchtool", "checksum", dir});
        if (r.exit_status != 0) throw std::runtime_error("sandbox: patchtool checksum failed: " + r.err + r.out);
    }
    return dir + "/upd@te";
}

// Mounts /dev/vexabootN at /.sandbox/peek in a child with a private mount namespace, so the mount
// ends with the child, and returns the partition's tree after it crosses the pipe in EncodeTree's
// form. A failed mount leaves no data and so an empty map.
std::map<std::string, std::string> Sandbox::BootFiles(int partition) const
{
    std::string dev = "/dev/vexaboot" + std::to_string(partition);
    std::string data = Inside(
        [&](int fd) {
            const char *at = "/.sandbox/peek";
            unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
            /* read-only unless something inside holds it mounted read-write (same super block) */
            if (mount(dev.c_str(), at, "ext2", flags | MS_RDONLY, nullptr) != 0 &&
                (errno != EBUSY || mount(dev.c_str(), at, "ext2", flags, nullptr) != 0))
                _exit(1);
            std::map<std::string, std::string> tree;
            int d = open(at, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (d >= 0) WalkTree(d, "", &tree);
            // Folders carry a trailing slash in WalkTree's keys, so this removes the "lost+found"
            // folder entry.
            tree.erase("lost+found/");
            WriteAll(fd, EncodeTree(tree));
        },
        true);
    return DecodeTree(data);
}

std::vector<LogLine> Sandbox::LogLines()
{
    Drain();
    return log_lines_;
}

std::vector<std::string> Sandbox::LogMessages()
{
    std::vector<std::string> texts;
    for (const auto &l : LogLines()) texts.push_back(l.message);
    return texts;
}

void Sandbox::ClearLog()
{
    // Drain runs before the clear, so what it takes in at this point is cleared as well.
    Drain();
    log_lines_.clear();
}

std::vector<Call> Sandbox::Calls(const std::string &standin) const
{
    std::vector<Call> calls;
    auto text = ReadFile("/.sandbox/calls/" + standin);
    if (!text) return calls;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        auto fields = SplitRecord(line);
        Call c;
        c.cwd = fields[0];
        if (fields.size() > 1) c.path = fields[1];
        if (fields.size() > 2) c.args.assign(fields.begin() + 2, fields.end());
        calls.push_back(std::move(c));
    }
    return calls;
}

void Sandbox::SetExitCode(const std::string &standin, int status)
{
    WriteFile("/.sandbox/status/" + standin, std::to_string(status) + "\n");
}

std::string Sandbox::InstallFlagWrites()
{
    Drain();
    return flag_bytes_;
}

// Reads semaphore 0 of the set with KEY inside the sandbox's IPC namespace. semget with no flags
// finds only an existing set; -1 comes back when there is none, when GETVAL fails, or when the
// child wrote nothing.
int Sandbox::SemaphoreValue(key_t key) const
{
    std::string data = Inside(
        [&](int fd) {
            int id = semget(key, 0, 0);
            int value = id < 0 ? -1 : semctl(id, 0, GETVAL);
            WriteAll(fd, std::to_string(value));
        },
        false);
    return data.empty() ? -1 : atoi(data.c_str());
}

}  // namespace vexa::sandbox
