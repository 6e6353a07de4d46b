#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <stdexcept>

#include "internal.h"

namespace vexa::sandbox::detail {

void Check(bool ok, const std::string &what)
{
    if (!ok) Fail(what);
}

void Fail(const std::string &what)
{
    int e = errno;
    throw std::runtime_error(what + (e ? std::string(": ") + strerror(e) : std::string()));
}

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
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) Fail("mkdir " + part);
    }
}

void PutFile(const std::string &path, const std::string &content, mode_t mode)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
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
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

LogLine ParseLogDatagram(const std::string &raw)
{
    LogLine line;
    line.raw = raw;
    size_t pos = 0;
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
    return "#!/bin/sh\n# appliance sandbox: recording stand-in\nexec /.sandbox/bin/sandbox-standin '" + name +
           "' \"$0\" \"$@\"\n";
}

std::string BaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static void PutField(std::string *out, const std::string &s)
{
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
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string rel = prefix + name;
        if (S_ISDIR(st.st_mode)) {
            (*tree)[rel + "/"] = "";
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
