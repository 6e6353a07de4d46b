/* patchtool cksum: "CRC SIZE NAME" per file, as the appliance's "cksum -o 3" prints it. */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <unistd.h>

#include "cksum_crc.h"
#include "patchtool.h"
#include "vexa_checksum.h"

namespace patchtool {

int CmdCksum(const Args &args)
{
    std::vector<std::string> files;
    bool options = true;
    // Options are recognised only until "--"; after it, an argument such as "-o" is taken as a
    // file name.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "-o" || a.rfind("-o", 0) == 0)) {
            // "-o3" carries its value in the same argument, while "-o" takes the next one and
            // consumes it through ++i. A trailing "-o" with nothing after it yields an empty value
            // and a usage error.
            std::string algo = a.size() > 2 ? a.substr(2) : (i + 1 < args.size() ? args[++i] : "");
            if (algo.empty()) return Error(kUsage, "cksum: -o needs a value");
            if (algo != "3") return Error(kUsage, "cksum: only -o 3 (the POSIX CRC) is supported, not '" + algo + "'");
        } else if (options && a.size() > 1 && a[0] == '-') {
            return Error(kUsage, "cksum: unknown option '" + a + "' (try --help)");
        } else {
            files.push_back(a);
        }
    }

    int status = kOk;
    // With no file operands, standard input is read and the line carries no name, the form cksum
    // prints for its input.
    if (files.empty()) {
        uint32_t crc = 0;
        uint64_t size = 0;
        if (vexa::cksum::CksumFd(STDIN_FILENO, -1, &crc, &size) != 0)
            return Error(kFailed, "cksum: standard input: " + Errno());
        printf("%" PRIu32 " %" PRIu64 "\n", crc, size);
    }
    for (const std::string &file : files) {
        uint32_t crc = 0;
        uint64_t size = 0;
        // "-" also means standard input; a CksumFd failure is turned into a nonzero code so that
        // both branches share the error path below.
        int rc = file == "-" ? (vexa::cksum::CksumFd(STDIN_FILENO, -1, &crc, &size) ? VEXA_CKSUM_ERR_TOOL : 0)
                             : VEXAChecksumFileCrc(file.c_str(), &crc, &size);
        // A failing file is reported and remembered in status while the remaining files are still
        // printed, so the output can be partial with exit status 1.
        if (rc != 0) {
            status = Error(kFailed, "cksum: " + file + ": " + Errno());
            continue;
        }
        printf("%" PRIu32 " %" PRIu64 " %s\n", crc, size, file.c_str());
    }
    // ferror also catches a write error from an earlier printf that the final fflush would not
    // report again.
    if (fflush(stdout) != 0 || ferror(stdout)) return Error(kFailed, "cksum: write error: " + Errno());
    return status;
}

}  // namespace patchtool
