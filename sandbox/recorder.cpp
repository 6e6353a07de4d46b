/* The recording disk: a FUSE folder that serves the appliance's image files as they are and
 * logs every write (offset, length, bytes) and every flush in the order the disks received
 * them, for the crash-state explorer (format: sandbox/README.md, "Recording disk").
 *
 * The server is a child of the holder in the appliance's namespace, single-threaded, without
 * the writeback cache: each write a loop device makes reaches it synchronously and in order.
 * Only the server holds the connection's descriptor, so when it dies the connection ends and
 * nothing in the kernel waits on it; the holder can also abort the connection by itself. */
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "internal.h"

namespace vexa::sandbox::detail {
namespace {

constexpr fuse_ino_t kRoot = 1, kControl = 2, kFirstImage = 3;
constexpr double kTimeout = 3600;  /* the folder's names and the images' sizes never change */

struct Served {
    std::string file;  /* name in the folder */
    std::string name;  /* name in the recording */
    int fd = -1;
};

struct Server {
    std::vector<Served> images;
    int rec = -1, events = -1, data = -1;
    uint64_t data_size = 0;
    bool recording = false;
    struct timespec started {};
    std::vector<char> buffer;
};

Server &Of(fuse_req_t req) { return *static_cast<Server *>(fuse_req_userdata(req)); }

const Served *ImageOf(Server &s, fuse_ino_t ino)
{
    return ino >= kFirstImage && ino - kFirstImage < s.images.size() ? &s.images[ino - kFirstImage] : nullptr;
}

bool Attr(Server &s, fuse_ino_t ino, struct stat *st)
{
    memset(st, 0, sizeof *st);
    st->st_ino = ino;
    st->st_nlink = 1;
    st->st_mode = S_IFREG | 0600;
    /* fixed times: a changing mtime would make the kernel drop the images' cached pages */
    st->st_atim = st->st_mtim = st->st_ctim = s.started;
    if (ino == kRoot) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return true;
    }
    if (ino == kControl) return true;
    const Served *image = ImageOf(s, ino);
    struct stat real;
    if (!image || fstat(image->fd, &real) != 0) return false;
    st->st_size = real.st_size;
    st->st_blocks = real.st_blocks;
    st->st_blksize = 4096;
    return true;
}

/* A recording that cannot be written is useless from there on: it stops, and the write that
 * found it so fails, so that the appliance (and the test) see it. */
void Broken(Server &s, const std::string &what)
{
    int e = errno;
    fprintf(stderr, "sandbox recorder: %s: %s; the recording stops\n", what.c_str(), strerror(e));
    s.recording = false;
}

/* The bytes first, then the event: a reader that sees an event finds its bytes. */
bool RecordWrite(Server &s, const Served &image, const char *buf, size_t size, off_t off)
{
    if (!WriteAll(s.data, buf, size)) return false;
    std::string line = "W " + image.name + " " + std::to_string(off) + " " + std::to_string(size) + " " +
                       std::to_string(s.data_size) + "\n";
    s.data_size += size;
    return WriteAll(s.events, line);
}

bool CopyRange(int from, int to, off_t pos, off_t end, std::vector<char> *buf)
{
    buf->resize(1 << 20);
    while (pos < end) {
        size_t want = static_cast<size_t>(std::min<off_t>(end - pos, static_cast<off_t>(buf->size())));
        ssize_t n = pread(from, buf->data(), want, pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = pwrite(to, buf->data() + done, static_cast<size_t>(n - done), pos + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        pos += n;
    }
    return true;
}

/* A sparse copy of FROM as NAME in DIR: only the ranges that hold data. */
bool CopySparse(int from, int dir, const std::string &name, std::vector<char> *buf)
{
    struct stat st;
    if (fstat(from, &st) != 0) return false;
    int to = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (to < 0) return false;
    bool ok = ftruncate(to, st.st_size) == 0;
    for (off_t pos = 0; ok && pos < st.st_size;) {
        off_t data = lseek(from, pos, SEEK_DATA);
        if (data < 0) {
            ok = errno == ENXIO;  /* no data after POS */
            break;
        }
        off_t hole = lseek(from, data, SEEK_HOLE);
        ok = hole > data && CopyRange(from, to, data, hole, buf);
        pos = hole;
    }
    int e = errno;
    close(to);
    errno = e;
    return ok;
}

/* "base": every image as it is now into REC/base, and the recording starts afresh. */
bool TakeBase(Server &s)
{
    if (mkdirat(s.rec, "base", 0755) != 0 && errno != EEXIST) return false;
    int dir = openat(s.rec, "base", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool ok = true;
    for (const auto &image : s.images)
        if (ok) ok = CopySparse(image.fd, dir, image.name + ".img", &s.buffer);
    int e = errno;
    close(dir);
    errno = e;
    if (!ok || ftruncate(s.events, 0) != 0 || ftruncate(s.data, 0) != 0) return false;
    s.data_size = 0;
    s.recording = true;
    return true;
}

/* The words written to "control": "base" or "stop"; 0 or an errno. */
int Command(Server &s, const std::string &text)
{
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word == "base") {
            if (!TakeBase(s)) {
                Broken(s, "take the base");
                return EIO;
            }
        } else if (word == "stop") {
            s.recording = false;
        } else {
            return EINVAL;
        }
    }
    return 0;
}

void Init(void *, struct fuse_conn_info *conn)
{
    /* every write must reach the server when the loop device makes it, in order */
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    Server &s = Of(req);
    fuse_ino_t ino = 0;
    if (parent == kRoot && strcmp(name, "control") == 0) ino = kControl;
    for (size_t i = 0; parent == kRoot && !ino && i < s.images.size(); ++i)
        if (s.images[i].file == name) ino = kFirstImage + i;
    struct fuse_entry_param e;
    memset(&e, 0, sizeof e);
    if (!ino || !Attr(s, ino, &e.attr)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    e.ino = ino;
    e.attr_timeout = e.entry_timeout = kTimeout;
    fuse_reply_entry(req, &e);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *)
{
    struct stat st;
    if (Attr(Of(req), ino, &st)) fuse_reply_attr(req, &st, kTimeout);
    else fuse_reply_err(req, ENOENT);
}

/* The control file takes a truncation (a shell's "> control"); an image keeps its size; modes
 * and times are not kept. */
void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, struct fuse_file_info *)
{
    Server &s = Of(req);
    struct stat st;
    if (!Attr(s, ino, &st)) fuse_reply_err(req, ENOENT);
    else if ((to_set & FUSE_SET_ATTR_SIZE) && ImageOf(s, ino) && attr->st_size != st.st_size)
        fuse_reply_err(req, EPERM);
    else fuse_reply_attr(req, &st, kTimeout);
}

void Open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    Server &s = Of(req);
    if (ino == kRoot) {
        fuse_reply_err(req, EISDIR);
    } else if (ino == kControl) {
        fi->direct_io = 1;  /* each write is a command, never cached */
        fuse_reply_open(req, fi);
    } else if (!ImageOf(s, ino)) {
        fuse_reply_err(req, ENOENT);
    } else if (fi->flags & O_TRUNC) {
        fuse_reply_err(req, EPERM);
    } else {
        fuse_reply_open(req, fi);
    }
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *)
{
    Server &s = Of(req);
    const Served *image = ImageOf(s, ino);
    if (!image) {
        fuse_reply_buf(req, nullptr, 0);
        return;
    }
    s.buffer.resize(std::max(s.buffer.size(), size));
    ssize_t n;
    do n = pread(image->fd, s.buffer.data(), size, off);
    while (n < 0 && errno == EINTR);
    if (n < 0) fuse_reply_err(req, errno);
    else fuse_reply_buf(req, s.buffer.data(), static_cast<size_t>(n));
}

void Write(fuse_req_t req, fuse_ino_t ino, const char *buf, size_t size, off_t off, struct fuse_file_info *)
{
    Server &s = Of(req);
    if (ino == kControl) {
        int e = Command(s, std::string(buf, size));
        if (e) fuse_reply_err(req, e);
        else fuse_reply_write(req, size);
        return;
    }
    const Served *image = ImageOf(s, ino);
    if (!image) {
        fuse_reply_err(req, EBADF);
        return;
    }
    for (size_t done = 0; done < size;) {
        ssize_t n = pwrite(image->fd, buf + done, size - done, off + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fuse_reply_err(req, n < 0 ? errno : EIO);
            return;
        }
        done += static_cast<size_t>(n);
    }
    if (s.recording && !RecordWrite(s, *image, buf, size, off)) {
        Broken(s, "append to the recording");
        fuse_reply_err(req, EIO);
        return;
    }
    fuse_reply_write(req, size);
}

/* The images live in memory: the durability that matters is the one the recording states. */
void Fsync(fuse_req_t req, fuse_ino_t ino, int, struct fuse_file_info *)
{
    Server &s = Of(req);
    const Served *image = ImageOf(s, ino);
    if (image && s.recording && !WriteAll(s.events, "F " + image->name + "\n")) {
        Broken(s, "append to the recording");
        fuse_reply_err(req, EIO);
        return;
    }
    fuse_reply_err(req, 0);
}

void Done(fuse_req_t req, fuse_ino_t, struct fuse_file_info *) { fuse_reply_err(req, 0); }

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *)
{
    Server &s = Of(req);
    if (ino != kRoot) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::vector<std::pair<std::string, fuse_ino_t>> names = {{".", kRoot}, {"..", kRoot}, {"control", kControl}};
    for (size_t i = 0; i < s.images.size(); ++i) names.emplace_back(s.images[i].file, kFirstImage + i);
    std::string buf;
    for (size_t i = static_cast<size_t>(std::max<off_t>(off, 0)); i < names.size(); ++i) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = names[i].second;
        st.st_mode = names[i].second == kRoot ? S_IFDIR : S_IFREG;
        size_t need = fuse_add_direntry(req, nullptr, 0, names[i].first.c_str(), nullptr, 0);
        if (buf.size() + need > size) break;
        size_t at = buf.size();
        buf.resize(at + need);
        fuse_add_direntry(req, buf.data() + at, need, names[i].first.c_str(), &st, static_cast<off_t>(i + 1));
    }
    fuse_reply_buf(req, buf.data(), buf.size());
}

/* The server: takes the first base, then serves until the connection ends. */
[[noreturn]] void Serve(int fuse, int rec, int ready, const std::vector<RecordedDisk> &disks)
{
    Server s;
    try {
        clock_gettime(CLOCK_REALTIME, &s.started);
        s.rec = rec;
        for (const auto &d : disks) {
            int fd = open(d.image.c_str(), O_RDWR | O_CLOEXEC);
            Check(fd >= 0, "open " + d.image);
            s.images.push_back(Served{BaseName(d.image), d.name, fd});
        }
        s.events = openat(rec, "events", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        s.data = openat(rec, "data", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        Check(s.events >= 0 && s.data >= 0, "create the recording's events and data");
        Check(TakeBase(s), "take the recording's base");

        struct fuse_lowlevel_ops ops;
        memset(&ops, 0, sizeof ops);
        ops.init = Init;
        ops.lookup = Lookup;
        ops.getattr = GetAttr;
        ops.setattr = SetAttr;
        ops.open = Open;
        ops.read = Read;
        ops.write = Write;
        ops.flush = Done;
        ops.release = Done;
        ops.fsync = Fsync;
        ops.readdir = ReadDir;
        char name[] = "sandbox-recorder";
        char *argv[] = {name, nullptr};
        struct fuse_args args = FUSE_ARGS_INIT(1, argv);
        struct fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, &s);
        fuse_opt_free_args(&args);
        errno = 0;
        Check(se != nullptr, "start the FUSE session");
        /* the holder mounted the folder with this descriptor */
        const std::string mounted = "/dev/fd/" + std::to_string(fuse);
        Check(fuse_session_mount(se, mounted.c_str()) == 0, "take the FUSE connection");
        WriteAll(ready, "ok\n");
        close(ready);
        _exit(fuse_session_loop(se) == 0 ? 0 : 1);
    } catch (const std::exception &e) {
        WriteAll(ready, std::string("recorder: ") + e.what());
        _exit(1);
    }
}

/* Closes every descriptor above the standard ones but KEEP. */
void CloseAllBut(std::vector<int> keep)
{
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (int fd : keep) {
        if (fd < 3) continue;
        if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    close_range(from, ~0U, 0);
}

/* What the server says once it serves ("ok\n") or fails; it closes its end either way. */
std::string AwaitReady(int fd)
{
    std::string said;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return said;
        said.append(buf, static_cast<size_t>(n));
    }
    return said.empty() ? "recorder: no answer" : said;
}

/* A mount point as the mount table writes it, where a blank, a tab, a line end and a backslash
 * are "\ooo" (octal). */
std::string UnescapeMountPoint(const std::string &field)
{
    auto octal = [&](size_t i) { return i < field.size() && field[i] >= '0' && field[i] <= '7'; };
    std::string path;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            path += static_cast<char>((field[i + 1] - '0') << 6 | (field[i + 2] - '0') << 3 | (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

void WriteDiskList(int rec, const std::vector<RecordedDisk> &disks)
{
    std::string text;
    for (const auto &d : disks)
        text += d.name + "\t" + std::to_string(d.size) + "\t" + d.fstype + "\t" + std::to_string(d.fs_offset) + "\t" +
                std::to_string(d.fs_bytes) + "\t" + d.where + "\n";
    int fd = openat(rec, "disks", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    Check(fd >= 0, "create the recording's disks");
    bool ok = WriteAll(fd, text);
    close(fd);
    Check(ok, "write the recording's disks");
}

}  // namespace

int OpenRecordFolder(const std::string &path)
{
    MakeDirs(path);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0, "open the recording folder " + path);
    return fd;
}

void StartRecorder(int rec, const std::vector<RecordedDisk> &disks, const std::string &mountpoint,
                   const std::string &fusectl, Recorder *recorder)
{
    WriteDiskList(rec, disks);
    int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    Check(fuse >= 0, "open /dev/fuse");
    const std::string opts = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    int ready[2] = {-1, -1};
    if (mount("sandbox-recorder", mountpoint.c_str(), "fuse.sandbox-recorder", MS_NOSUID | MS_NODEV,
              opts.c_str()) != 0 ||
        pipe2(ready, O_CLOEXEC) != 0) {
        int e = errno;
        close(fuse);
        errno = e;
        Fail("mount the recording folder at " + mountpoint);
    }
    const pid_t holder = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        /* never outlives the holder, whatever ends it */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != holder) _exit(1);
        CloseAllBut({fuse, rec, ready[1]});
        Serve(fuse, rec, ready[1], disks);
    }
    close(fuse);
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        Fail("fork the recorder");
    }
    recorder->pid = pid;
    const std::string said = AwaitReady(ready[0]);
    close(ready[0]);
    errno = 0;
    if (said != "ok\n") Fail(said.empty() ? "recorder: ended before serving" : said);
    /* The connection's abort switch, kept open: it works even when the server cannot be killed. */
    struct stat st;
    Check(stat(mountpoint.c_str(), &st) == 0, "stat " + mountpoint);
    MakeDirs(fusectl);
    if (mount("fusectl", fusectl.c_str(), "fusectl", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) {
        const std::string abort = fusectl + "/" + std::to_string(minor(st.st_dev)) + "/abort";
        recorder->abort = open(abort.c_str(), O_WRONLY | O_CLOEXEC);
    }
}

void UnmountDisks(Recorder *recorder)
{
    if (recorder->pid <= 0) return;
    pid_t pid = fork();
    if (pid == 0) {
        std::string table;
        if (!GetFile("/proc/self/mounts", &table)) _exit(1);
        std::vector<std::string> points;
        std::istringstream in(table);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string source, point;
            fields >> source >> point;
            if (source.rfind("/dev/", 0) == 0) points.push_back(UnescapeMountPoint(point));
        }
        /* the last mounted first */
        for (auto p = points.rbegin(); p != points.rend(); ++p)
            if (umount2(p->c_str(), 0) != 0) umount2(p->c_str(), MNT_DETACH);
        _exit(0);
    }
    if (pid < 0) return;
    auto ended = [pid](int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid, nullptr, WNOHANG) != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    if (ended(10)) return;
    /* the server does not answer: with its connection ended the unmounts fail at once */
    EndRecorder(recorder);
    if (!ended(10)) kill(pid, SIGKILL);
}

void EndRecorder(Recorder *recorder)
{
    if (recorder->abort >= 0) {
        WriteAll(recorder->abort, "1");
        close(recorder->abort);
        recorder->abort = -1;
    }
    if (recorder->pid <= 0) return;
    kill(recorder->pid, SIGKILL);
    /* bounded: a server stuck in the kernel must not keep the holder (and the test) waiting */
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(recorder->pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    recorder->pid = -1;
}

}  // namespace vexa::sandbox::detail
