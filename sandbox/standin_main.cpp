/* sandbox-standin NAME PATH ARGS...: what the appliance's outside programs are in the sandbox.
 * Appends one call record to /.sandbox/calls/NAME (working folder, PATH, ARGS; tab-separated,
 * escaped), prints /.sandbox/output/NAME when there is one (for "sfdisk" it otherwise prints the
 * partition lines of the real table), and exits with the status in /.sandbox/status/NAME. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal.h"

using vexa::sandbox::detail::Escape;

namespace {

bool Slurp(const std::string &path, std::string *text)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
    close(fd);
    return true;
}

void Put(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

const char *TypeName(unsigned id)
{
    switch (id) {
    case 0x05: return "Extended";
    case 0x0b: return "W95 FAT32";
    case 0x0c: return "W95 FAT32 (LBA)";
    case 0x82: return "Linux swap / Solaris";
    case 0x83: return "Linux";
    case 0x8e: return "Linux LVM";
    case 0xef: return "EFI (FAT-12/16/32)";
    case 0xfd: return "Linux raid autodetect";
    default: return "Unknown";
    }
}

/* "-l -uS -N1 /dev/sda": one line per primary partition of the MBR (or just partition N):
 * device, start, end, sectors, id, type name. */
int Partitions(const std::vector<std::string> &args)
{
    int only = 0;
    std::string device;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "-N" && i + 1 < args.size()) only = atoi(args[++i].c_str());
        else if (a.rfind("-N", 0) == 0 && a.size() > 2) only = atoi(a.c_str() + 2);
        else if (!a.empty() && a[0] != '-') device = a;
    }
    if (device.empty()) return 1;
    unsigned char mbr[512];
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || pread(fd, mbr, sizeof mbr, 0) != static_cast<ssize_t>(sizeof mbr)) {
        fprintf(stderr, "sfdisk: cannot open %s: %s\n", device.c_str(), strerror(errno));
        return 1;
    }
    close(fd);
    if (mbr[510] != 0x55 || mbr[511] != 0xaa) return 1;
    bool digit_end = device.back() >= '0' && device.back() <= '9';
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const unsigned char *e = mbr + 446 + 16 * i;
        unsigned id = e[4];
        uint32_t start = e[8] | e[9] << 8 | e[10] << 16 | static_cast<uint32_t>(e[11]) << 24;
        uint32_t sectors = e[12] | e[13] << 8 | e[14] << 16 | static_cast<uint32_t>(e[15]) << 24;
        if (id == 0 || (only && only != i + 1)) continue;
        char line[256];
        snprintf(line, sizeof line, "%s%s%d %10u %10u %10u %3x  %s\n", device.c_str(), digit_end ? "p" : "", i + 1,
                 start, sectors ? start + sectors - 1 : start, sectors, id, TypeName(id));
        out += line;
    }
    Put(1, out);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: sandbox-standin NAME PATH [ARGS...]\n");
        return 2;
    }
    std::string name = argv[1];
    std::vector<std::string> args(argv + 3, argv + argc);
    char cwd[PATH_MAX];
    std::string record = Escape(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\t" + Escape(argv[2]);
    for (const auto &a : args) {
        record += '\t';  // GCC 12 -O3: false -Wrestrict on "..." + temporary
        record += Escape(a);
    }
    record += "\n";
    int fd = open(("/.sandbox/calls/" + name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        Put(fd, record);  /* one write: records of concurrent calls do not mix */
        close(fd);
    }
    int status = 0;
    std::string text;
    if (Slurp("/.sandbox/status/" + name, &text)) status = atoi(text.c_str());
    std::string output;
    if (Slurp("/.sandbox/output/" + name, &output)) Put(1, output);
    else if (name == "sfdisk" && Partitions(args) != 0 && status == 0) status = 1;
    return status;
}
