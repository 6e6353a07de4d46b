/* Sandbox helpers: files, child programs, loop devices, mounts, log lines and trees. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "internal.h"

namespace vexa::sandbox::detail {

void Check(bool ok, const std::string &what)
{
    // Fail appends strerror(errno) when errno is nonzero, so callers set errno before calling when
    // they want the reason included or left out.
    if (!ok) Fail(what);
}

void Fail(const std::string &what)
{
    // errno is read first, since building the message could change it.
    int e = errno;
    throw std::runtime_error(what + (e ? std::string(": ") + strerror(e) : std::string()));
}

// Loops over short writes and retries on EINTR; returns false on any other error or on a write
// that puts nothing.
bool WriteAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::string &data) { return WriteAll(fd, data.data(), data.size()); }

// Reads until end of file; a read error also ends the loop, returning whatever was gathered.
std::string ReadAll(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void MakeDirs(const std::string &path, mode_t mode)
{
    // Makes every prefix that ends before a '/' and then the whole path: "/a/b" makes "/a", then
    // "/a/b". Starting at 1 skips the empty prefix before a leading slash, and EEXIST is accepted
    // at each step.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) Fail("mkdir " + part);
    }
}

void PutFile(const std::string &path, const std::string &content, mode_t mode)
{
    size_t slash = path.rfind('/');
    // slash > 0 keeps a file directly under "/" from asking to make the folder "".
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    // O_NOFOLLOW makes the open fail when the final part is a symlink, so a link in place of the
    // file is not written through.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    Check(fd >= 0, "create " + path);
    bool ok = WriteAll(fd, content) && fchmod(fd, mode) == 0;
    close(fd);
    Check(ok, "write " + path);
}

bool GetFile(const std::string &path, std::string *content)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    *content = ReadAll(fd);
    close(fd);
    return true;
}

int Execute(const std::vector<std::string> &argv, const std::string &input, std::string *output)
{
    int in[2], out[2];
    Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0, "pipe");
    pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        // The dup2 copies drop O_CLOEXEC, so only fds 0, 1 and 2 from these pipes survive execv;
        // stderr shares stdout's pipe and both arrive merged in OUTPUT.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a path; if exec fails the child exits with
        // 127.
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    /* Inputs here are a few lines: they fit in the pipe, so no deadlock with the reader. */
    WriteAll(in[1], input);
    close(in[1]);
    std::string text = ReadAll(out[0]);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (output) *output = text;
    // A signal-killed child is reported as 128 plus the signal, as shells do: SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Attaches FILE to a free loop device that detaches itself on its last close. */
Loop AttachLoop(const std::string &file, bool partscan, bool read_only)
{
    const int mode = read_only ? O_RDONLY : O_RDWR;
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    Check(ctl >= 0, "open /dev/loop-control");
    int backing = open(file.c_str(), mode | O_CLOEXEC);
    Check(backing >= 0, "open " + file);
    // LOOP_CTL_GET_FREE returns a free device number, but another user can claim it before
    // LOOP_CONFIGURE; that gives EBUSY and a new request, up to 64 times.
    for (int attempt = 0; attempt < 64; ++attempt) {
        int n = ioctl(ctl, LOOP_CTL_GET_FREE);
        if (n < 0) break;
        std::string dev = "/dev/loop" + std::to_string(n);
        int fd = open(dev.c_str(), mode | O_CLOEXEC);
        if (fd < 0) {
            /* the node may lag behind a freshly added device */
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        struct loop_config cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.fd = static_cast<__u32>(backing);
        // With AUTOCLEAR the device detaches on its last close, so the returned fd keeps it
        // attached until the caller closes it.
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR | (partscan ? LO_FLAGS_PARTSCAN : 0) | (read_only ? LO_FLAGS_READ_ONLY : 0);
        // The memset above leaves a terminating NUL even when the name fills LO_NAME_SIZE - 1
        // bytes.
        strncpy(reinterpret_cast<char *>(cfg.info.lo_file_name), file.c_str(), LO_NAME_SIZE - 1);
        if (ioctl(fd, LOOP_CONFIGURE, &cfg) == 0) {
            struct stat st;
            fstat(fd, &st);
            // The configured device keeps its own reference to the backing file, so this
            // descriptor is no longer needed.
            close(backing);
            close(ctl);
            return Loop{n, fd, st.st_rdev};
        }
        int e = errno;
        close(fd);
        if (e != EBUSY) {
            errno = e;
            Fail("attach " + dev);
        }
        /* another user took it between the two calls: ask again */
    }
    Fail("no free loop device for " + file);
}

/* Tells the kernel the primary partitions of the table on FILE (kernels without a DOS label
 * reader would not see them); they go away with the loop device. */
void AddPartitions(const Loop &loop, const std::string &file)
{
    unsigned char mbr[512];
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The MBR is the first 512 bytes; its four 16-byte entries start at offset 446.
    Check(fd >= 0 && pread(fd, mbr, sizeof mbr, 0) == static_cast<ssize_t>(sizeof mbr), "read table of " + file);
    close(fd);
    for (int i = 0; i < 4; ++i) {
        const unsigned char *e = mbr + 446 + 16 * i;
        // Entry fields are little-endian: type at byte 4, first sector at 8 to 11, sector count at
        // 12 to 15. The top byte is widened before shifting by 24, so values of 0x80 or more do
        // not overflow int.
        uint64_t start = e[8] | e[9] << 8 | e[10] << 16 | static_cast<uint64_t>(e[11]) << 24;
        uint64_t sectors = e[12] | e[13] << 8 | e[14] << 16 | static_cast<uint64_t>(e[15]) << 24;
        if (e[4] == 0 || sectors == 0) continue;
        struct blkpg_partition part;
        memset(&part, 0, sizeof part);
        // Sectors are 512 bytes here: start 2048 becomes offset 1048576.
        part.start = static_cast<long long>(start * 512);
        part.length = static_cast<long long>(sectors * 512);
        part.pno = i + 1;
        struct blkpg_ioctl_arg arg;
        memset(&arg, 0, sizeof arg);
        arg.op = BLKPG_ADD_PARTITION;
        arg.datalen = sizeof part;
        arg.data = &part;
        /* EBUSY: the kernel's own scan found it already */
        Check(ioctl(loop.fd, BLKPG, &arg) == 0 || errno == EBUSY, "add partition " + std::to_string(i + 1));
    }
}

dev_t PartitionDev(int loop, int part)
{
    std::string path = "/sys/class/block/loop" + std::to_string(loop) + "p" + std::to_string(part) + "/dev";
    // The partition's sysfs entry appears after the kernel handles it, so this polls up to 200
    // times at 5 ms, about one second. Its "dev" file holds "MAJOR:MINOR", for example "259:1".
    for (int i = 0; i < 200; ++i) {
        std::string text;
        if (GetFile(path, &text)) {
            unsigned ma = 0, mi = 0;
            if (sscanf(text.c_str(), "%u:%u", &ma, &mi) == 2) return makedev(ma, mi);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Fail("no partition device " + path);
}

void Mount(const std::string &src, const std::string &dst, const char *type, unsigned long flags,
           const std::string &data)
{
    // An empty DATA is passed as a null pointer, meaning no options.
    Check(mount(src.c_str(), dst.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) == 0,
          "mount " + src + " on " + dst);
}

void Node(const std::string &path, mode_t mode, dev_t dev)
{
    Check(mknod(path.c_str(), mode, dev) == 0, "mknod " + path);
    // mknod's mode is filtered by the umask, so chmod sets the permission bits exactly; masking
    // with 07777 drops the file-type bits.
    Check(chmod(path.c_str(), mode & 07777) == 0, "chmod " + path);
}

void MakeExt(const std::string &type, const std::string &image, const std::string &dir, uint64_t kib,
             uint64_t offset)
{
    // -d fills the new filesystem from DIR, -F lets mke2fs work on a plain file without asking,
    // and -q keeps it quiet. With OFFSET the filesystem starts that many bytes into IMAGE, and its
    // size is KIB kibibytes, given with a "k" suffix.
    std::vector<std::string> argv = {"/usr/sbin/mke2fs", "-t", type, "-q", "-F", "-d", dir};
    if (offset) {
        argv.push_back("-E");
        argv.push_back("offset=" + std::to_string(offset));
    }
    argv.push_back(image);
    argv.push_back(std::to_string(kib) + "k");
    std::string out;
    int rc = Execute(argv, "", &out);
    if (rc != 0) {
        // Clearing errno keeps Fail from adding an unrelated strerror; mke2fs's own output is the
        // reason.
        errno = 0;
        Fail("mke2fs " + image + ": " + out);
    }
}

void Sparse(const std::string &path, uint64_t mib)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // ftruncate gives the file its size without writing data: MIB 64 gives 67108864 bytes (64 <<
    // 20).
    Check(fd >= 0 && ftruncate(fd, static_cast<off_t>(mib << 20)) == 0, "create " + path);
    close(fd);
}

// Copies LEN bytes from offset FROM of SRC to offset TO of DST in chunks of BUF's size, finishing
// each short write. With TO_EOF, a source that ends early counts as success; otherwise it fails
// with errno set to EIO.
bool CopyBytes(int src, uint64_t from, int dst, uint64_t to, uint64_t len, std::vector<char> &buf, bool to_eof)
{
    while (len > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(len, buf.size()));
        const ssize_t got = pread(src, buf.data(), n, static_cast<off_t>(from));
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            if (got == 0 && to_eof) return true;
            if (got == 0) errno = EIO;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(dst, buf.data() + done, static_cast<size_t>(got - done),
                                       static_cast<off_t>(to + static_cast<uint64_t>(done)));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
        from += static_cast<uint64_t>(got);
        to += static_cast<uint64_t>(got);
        len -= static_cast<uint64_t>(got);
    }
    return true;
}

bool CopySparse(int src, uint64_t start, uint64_t bytes, int dst)
{
    // DST is sized first, so ranges skipped as holes read back as zeros.
    if (ftruncate(dst, static_cast<off_t>(bytes)) != 0) return false;
    std::vector<char> buf(1 << 20);
    const uint64_t end = start + bytes;
    for (uint64_t pos = start; pos < end;) {
        // SEEK_DATA finds the next data at or after POS; ENXIO means only a hole is left. Any
        // other error falls back to copying the rest byte by byte.
        off_t data = lseek(src, static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            return CopyBytes(src, pos, dst, pos - start, end - pos, buf, true);
        }
        const uint64_t from = static_cast<uint64_t>(data);
        if (from >= end) break;
        off_t hole = lseek(src, data, SEEK_HOLE);
        // Example: START 1 MiB, BYTES 4 MiB, data only from 2 MiB to 3 MiB: that one range lands
        // at offset 1 MiB of DST and the rest stays a hole. Each range is cut at the end of the
        // window.
        const uint64_t to = hole < 0 ? end : std::min<uint64_t>(static_cast<uint64_t>(hole), end);
        if (!CopyBytes(src, from, dst, from - start, to - from, buf, true)) return false;
        pos = to;
    }
    return true;
}

LogLine ParseLogDatagram(const std::string &raw)
{
    LogLine line;
    line.raw = raw;
    size_t pos = 0;
    // Example: "<13>Jan  2 03:04:05 prog[12]: hi" gives priority 5 (LOG_PRI(13)), facility 8, tag
    // "prog" and message "hi".
    if (raw.size() > 2 && raw[0] == '<') {
        size_t close = raw.find('>');
        if (close != std::string::npos) {
            int pri = atoi(raw.substr(1, close - 1).c_str());
            line.priority = LOG_PRI(pri);
            line.facility = pri & LOG_FACMASK;
            pos = close + 1;
        }
    }
    /* "Mmm dd hh:mm:ss " */
    if (raw.size() >= pos + 16 && raw[pos + 3] == ' ' && raw[pos + 9] == ':' && raw[pos + 12] == ':' &&
        raw[pos + 15] == ' ')
        pos += 16;
    std::string rest = raw.substr(pos);
    size_t colon = rest.find(": ");
    size_t space = rest.find(' ');
    // A tag needs its ": " before any space; otherwise the whole rest is the message and the tag
    // stays empty.
    if (colon != std::string::npos && (space == std::string::npos || space > colon)) {
        line.tag = rest.substr(0, colon);
        size_t bracket = line.tag.find('[');
        if (bracket != std::string::npos) line.tag.resize(bracket);
        line.message = rest.substr(colon + 2);
    } else {
        line.message = rest;
    }
    return line;
}

std::string StandinScript(const std::string &name)
{
    // The name is single-quoted for the shell, and $0 passes the path the script was started by,
    // which matches sandbox-standin's NAME PATH ARGS order.
    return "#!/bin/sh\n# appliance sandbox: recording stand-in\nexec /.sandbox/bin/sandbox-standin '" + name +
           "' \"$0\" \"$@\"\n";
}

std::string BaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "/usr/sbin/sfdisk" gives "sfdisk"; a path ending in '/' gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static void PutField(std::string *out, const std::string &s)
{
    // Each field is a 4-byte length in host byte order followed by the bytes; EncodeTree and
    // DecodeTree run on the same machine, on either side of Inside's pipe.
    uint32_t n = static_cast<uint32_t>(s.size());
    out->append(reinterpret_cast<const char *>(&n), sizeof n);
    out->append(s);
}

std::string EncodeTree(const std::map<std::string, std::string> &tree)
{
    std::string out;
    for (const auto &[k, v] : tree) {
        PutField(&out, k);
        PutField(&out, v);
    }
    return out;
}

std::map<std::string, std::string> DecodeTree(const std::string &data)
{
    std::map<std::string, std::string> tree;
    size_t pos = 0;
    auto get = [&](std::string *s) {
        uint32_t n;
        // pos never passes data.size(), so the subtractions cannot wrap; a short length or body
        // stops decoding.
        if (data.size() - pos < sizeof n) return false;
        memcpy(&n, data.data() + pos, sizeof n);
        pos += sizeof n;
        if (data.size() - pos < n) return false;
        s->assign(data, pos, n);
        pos += n;
        return true;
    };
    std::string k, v;
    while (pos < data.size() && get(&k) && get(&v)) tree[k] = v;
    return tree;
}

void WalkTree(int dirfd, const std::string &prefix, std::map<std::string, std::string> *tree)
{
    // The stream works on a duplicate, so closedir leaves the caller's DIRFD open.
    int fd = dup(dirfd);
    if (fd < 0) return;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW reports links as links; entries that vanish between readdir and stat
        // are skipped.
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string rel = prefix + name;
        // Example: a folder "etc" holding file "x" with "1" and link "l" to "x" gives {"etc/": "",
        // "etc/l@": "x", "etc/x": "1"}. Other types, such as devices and FIFOs, appear with empty
        // values, and regular files that cannot be opened are left out.
        if (S_ISDIR(st.st_mode)) {
            (*tree)[rel + "/"] = "";
            // O_NOFOLLOW keeps the walk from entering a folder swapped for a link after the stat.
            int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                WalkTree(sub, rel + "/", tree);
                close(sub);
            }
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlinkat(dirfd, name.c_str(), target, sizeof target);
            (*tree)[rel + "@"] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
        } else if (S_ISREG(st.st_mode)) {
            int f = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (f >= 0) {
                (*tree)[rel] = ReadAll(f);
                close(f);
            }
        } else {
            (*tree)[rel] = "";
        }
    }
    closedir(dir);
}

}  // namespace vexa::sandbox::detail
