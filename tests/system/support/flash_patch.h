/* A patch that goes through the flash phase (its files with a checksum list made by patchtool
 * and a recording boot-loader script), and an update run of it whose progress records can be
 * read back in order. */
#ifndef VEXA_FLASH_PATCH_H
#define VEXA_FLASH_PATCH_H

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vexa_sandbox.h"

namespace vexa::test {

/* Runs a shell command inside the appliance; its exit status, and what it printed in *out. */
inline int Shell(vexa::sandbox::Sandbox &sb, const std::string &cmd, std::string *out = nullptr)
{
    vexa::sandbox::RunResult r = sb.Run({"/bin/sh", "-c", cmd});
    if (out) *out = r.out + r.err;
    return r.exit_status;
}

inline const char kSandboxPatchtool[] = "/.sandbox/bin/patchtool";
inline const char kSandboxTracer[] = "/.sandbox/bin/killtrace";

/* A QA310+ of the model unique on build 7321 whose boot partition holds the old images and
 * whose factory partition has GRUB version 3, older than the patch's. */
inline vexa::sandbox::Scenario OldQa310Scenario(const std::string &unique)
{
    using vexa::sandbox::File;
    vexa::sandbox::Scenario s;
    s.version = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
                "buildnumber=\"7321\"\n";
    s.vexainfo = "unique=\"" + unique + "\"\n";
    s.boot2 = {{"zImage", File("old kernel")}, {"rd.gz", File("old ramdisk")}, {"grub_cksum.vexa", File("old grub sums")}};
    s.hw_version = "QA310+\n";
    s.boot1 = {{"GRUB_VER", File("GRUB_VERSION=\"3\"\n")}, {"EFI/boot/VexaBootLoader.conf", File("old loader")}};
    return s;
}

/* Writes the boot partition's own list of the images it holds, as the appliance had it before
 * any update; the exit status of the shell that wrote it. */
inline int WriteOldBootList(vexa::sandbox::Sandbox &sb, std::string *out)
{
    return Shell(sb, std::string("set -e; mkdir -p /.sandbox/prep; mount -t ext2 /dev/vexaboot2 /.sandbox/prep; s=0; ") +
                         kSandboxPatchtool + " checksum /.sandbox/prep zImage rd.gz grub_cksum.vexa || s=1; "
                         "umount /.sandbox/prep; rmdir /.sandbox/prep; exit $s",
                 out);
}

/* The VERSION of a patch to build 7400 for the model unique, whose root and package payloads
 * unpack to sizes KiB each (0: the staging moves the root archive). */
inline std::string SizedPatchVersion(const std::string &unique, int sizes)
{
    const std::string z = std::to_string(sizes);
    return "unique=\"" + unique + "\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
           "buildphase=\"2\"\nproductversion=\"6.2\"\nbuildnumber=\"7400\"\nextractsize=\"" + z +
           "\"\npackageextractsize=\"" + z + "\"\nindexdbextractsize=\"0\"\nvexahdpackimgextractsize=\"0\"\n";
}

/* The files of a patch to build 7400 that goes through the flash phase and stages the root
 * archive given (see SizedPatchVersion). */
inline vexa::sandbox::Files SizedPatchFiles(const std::string &unique, int sizes, const std::string &archive)
{
    return {{"VERSION", SizedPatchVersion(unique, sizes)},
            {"zImage", "new kernel"},
            {"rd.gz", "new ramdisk"},
            {"grub_cksum.vexa", "new grub sums"},
            {"VexaBootLoader.conf", "new loader"},
            {"GRUB_VER", "GRUB_VERSION=\"4\"\n"},
            {"hda1.tgz", archive},
            {"indexdb.txz", "index"}};
}

/* The xz archive of a small root, made inside the appliance by the program xz, and the tar it
 * unpacks to. */
inline std::pair<std::string, std::string> SmallRootArchive(vexa::sandbox::Sandbox &sb, const std::string &xz = "xz")
{
    const int status = Shell(sb, "set -e; mkdir -p /tmp/newroot/etc; echo 'new root' > /tmp/newroot/etc/issue; "
                                 "cd /tmp/newroot; tar -cf /tmp/root.tar .; " + xz + " -c /tmp/root.tar > /tmp/root.tar.xz");
    std::pair<std::string, std::string> out{status == 0 ? sb.ReadFile("/tmp/root.tar.xz").value_or("") : "",
                                            sb.ReadFile("/tmp/root.tar").value_or("")};
    sb.Run({"/bin/rm", "-rf", "/tmp/newroot", "/tmp/root.tar", "/tmp/root.tar.xz"});
    return out;
}

/* Puts the build's kill-point tool into the appliance at kSandboxTracer; false when it is not built. */
inline bool PutTracer(vexa::sandbox::Sandbox &sb)
{
    std::ifstream in(vexa::sandbox::BinDir() + "/killtrace", std::ios::binary);
    const std::string binary(std::istreambuf_iterator<char>(in), {});
    if (binary.empty()) return false;
    sb.WriteFile(kSandboxTracer, vexa::sandbox::File(binary, 0755));
    return true;
}

/* Lays the patch out at dir; returns its updater. */
inline std::string WriteFlashPatch(vexa::sandbox::Sandbox &sb, const std::string &dir,
                                   const vexa::sandbox::Files &files)
{
    vexa::sandbox::PatchFolder p;
    p.files = files;
    p.standins = {"uboot_do_upd.sh"};
    p.checksum = true;
    return sb.WritePatch(dir, p);
}

inline bool Traced() { return access("/usr/bin/strace", X_OK) == 0; }

inline const char kTrace[] = "/tmp/trace";

/* strace before a command: every process's calls in trace_calls, with the names of the files
 * they write, into kTrace. */
inline std::vector<std::string> TracerArgs(const std::string &trace_calls = "pwrite64,write")
{
    return {"/usr/bin/strace", "-f", "-qq", "-y", "-e", "trace=" + trace_calls, "-e", "signal=none",
            "-s", "64", "-o", kTrace};
}

/* The trace, one whole call per line. When another process's call comes in between, strace
 * splits a call into "... <unfinished ...>" and "PID <... NAME resumed>) = N"; those two are
 * joined again, so that a record written while a child runs is not missed. */
inline std::string JoinedTrace(const std::string &trace)
{
    static const char kUnfinished[] = " <unfinished ...>";
    static const std::regex resumed(R"re(^([0-9]+) +<\.\.\. [a-z0-9_]+ resumed>(.*?)\) *= )re");
    std::map<std::string, std::string> pending;  // by process id
    std::string out;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        std::smatch m;
        if (line.size() >= sizeof kUnfinished - 1 &&
            line.compare(line.size() - (sizeof kUnfinished - 1), std::string::npos, kUnfinished) == 0) {
            pending[pid] = line.substr(0, line.size() - (sizeof kUnfinished - 1));
            continue;
        }
        if (std::regex_search(line, m, resumed) && pending.count(m[1])) {
            line = pending[m[1]] + m[2].str() + ") = " + m.suffix().str();
            pending.erase(m[1]);
        }
        out += line + "\n";
    }
    return out;
}

inline std::string TraceText(vexa::sandbox::Sandbox &sb) { return JoinedTrace(sb.ReadFile(kTrace).value_or("")); }

/* Runs the updater from the first volume; with trace (where strace exists), under strace,
 * keeping its writes (with the names of the files written) in kTrace. */
inline vexa::sandbox::RunResult RunUpdater(vexa::sandbox::Sandbox &sb, const std::string &updater,
                                           const std::vector<std::string> &options,
                                           bool trace = false,
                                           std::chrono::seconds timeout = std::chrono::seconds(600))
{
    std::vector<std::string> args = {updater};
    args.insert(args.end(), options.begin(), options.end());
    vexa::sandbox::RunOptions o;
    o.cwd = "/volume1";
    o.timeout = timeout;
    if (trace && Traced()) {
        const std::vector<std::string> tracer = TracerArgs();
        args.insert(args.begin(), tracer.begin(), tracer.end());
        o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak checker cannot run under a tracer
    }
    return sb.Run(args, o);
}

/* The progress records in the order a traced run wrote them; with fold_repeats, a record that
 * repeats the one before is counted once. */
inline std::vector<std::string> ProgressRecords(vexa::sandbox::Sandbox &sb, bool fold_repeats = false)
{
    // Each record is written in place into the progress file; the first one of a file that did
    // not exist, under the temporary name it is renamed from.
    static const std::regex record(R"re(write(?:64)?\([0-9]+</tmp/update\.progress[^>]*>, "([A-Z]:-?[0-9]+):)re");
    std::vector<std::string> records;
    std::istringstream in(TraceText(sb));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, record) &&
            !(fold_repeats && !records.empty() && records.back() == m[1]))
            records.push_back(m[1]);
    }
    return records;
}

/* The record the run ended with, "L:N". */
inline std::string LastRecord(vexa::sandbox::Sandbox &sb)
{
    const std::string text = sb.ReadFile("/tmp/update.progress").value_or("");
    const size_t second = text.find(':', text.find(':') + 1);
    return second == std::string::npos ? text : text.substr(0, second);
}

}  // namespace vexa::test

#endif
