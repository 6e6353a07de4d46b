/* A patch that goes through the flash phase (its files with a checksum list made by patchtool
 * and a recording boot-loader script), and an update run of it whose progress records can be
 * read back in order. */
#ifndef VEXA_FLASH_PATCH_H
#define VEXA_FLASH_PATCH_H

#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vexa_sandbox.h"

namespace vexa::test {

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

/* Runs the updater from the first volume; with trace (where strace exists), under strace,
 * keeping its writes (with the names of the files written) in "/tmp/trace". */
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
        args.insert(args.begin(), {"/usr/bin/strace", "-f", "-qq", "-y", "-e", "trace=pwrite64,write",
                                   "-e", "signal=none", "-s", "64", "-o", "/tmp/trace"});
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
    std::istringstream in(sb.ReadFile("/tmp/trace").value_or(""));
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
