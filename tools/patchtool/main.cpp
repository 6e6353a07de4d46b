/* patchtool: the tool that people who build patches use. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "patchtool.h"

namespace patchtool {

namespace {

// The help text printed by --help, -h and help; a test looks for "build OUT" in it.
const char kHelp[] =
    "usage: patchtool COMMAND ...\n"
    "\n"
    "  cksum [-o 3] [FILE...]\n"
    "      Print \"CRC SIZE NAME\" for each FILE (standard input without FILE): the POSIX\n"
    "      CRC and the byte count, as the appliance's cksum -o 3 prints them.\n"
    "  checksum DIR [NAME...] [--trailer]\n"
    "      Write DIR/checksum.vexa for the named files (relative to DIR; default: every\n"
    "      regular file of DIR but the list) with fresh samples; --trailer adds the totals.\n"
    "  verify DIR [--strict]\n"
    "      Verify DIR/checksum.vexa; print the verdict and, on failure, the code and the\n"
    "      line that failed. --strict requires the totals line. Exit 0 or 1.\n"
    "  build OUT --version KEY=VALUE... --image NAME=PATH... [--payload DIR]\n"
    "      Assemble a patch folder OUT (new, or empty): copy the images (zImage, rd.gz and\n"
    "      grub_cksum.vexa are required), write VERSION, make hda1.tgz (an xz-compressed tar\n"
    "      of the payload folder), write checksum.vexa with its totals and verify it.\n"
    "      VERSION keys: unique, majorversion, minorversion, buildphase, buildnumber\n"
    "      (required), productversion, and the sizes in KiB extractsize, packageextractsize,\n"
    "      indexdbextractsize, vexahdpackimgextractsize; extractsize is computed from the\n"
    "      payload (4 KiB blocks) and the other sizes are 0 when not given.\n"
    "  --help\n"
    "      This text.\n"
    "  --version\n"
    "      Print \"patchtool VERSION\".\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 bad command line.\n";

}  // namespace

// The "patchtool: " prefix is added first. Then every byte below 0x20 and DEL, including a newline
// inside a file name, becomes '?', so each error is exactly one line, as the tests check.
// Returning code lets callers write "return Error(...)".
int Error(int code, const std::string &message)
{
    std::string line = "patchtool: " + message;
    for (char &c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    line += '\n';
    fputs(line.c_str(), stderr);
    return code;
}

// Reads errno at the moment of the call, so it must be called before anything else that could
// change errno.
std::string Errno() { return strerror(errno); }

}  // namespace patchtool

int main(int argc, char **argv)
{
    using namespace patchtool;
    // Without a command there is nothing to dispatch; this is a usage error with exit 2.
    if (argc < 2) return Error(kUsage, "missing command (try --help)");
    const std::string cmd = argv[1];
    // The program name and the command word are left out, so each command sees only its own
    // arguments.
    const Args args(argv + 2, argv + argc);
    // Help and version go to stdout, and a failed flush there turns into exit 1.
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        fputs(kHelp, stdout);
        return fflush(stdout) == 0 ? kOk : kFailed;
    }
    if (cmd == "--version") {
        fputs("patchtool " PATCHTOOL_VERSION "\n", stdout);
        return fflush(stdout) == 0 ? kOk : kFailed;
    }
    if (cmd == "cksum") return CmdCksum(args);
    if (cmd == "checksum") return CmdChecksum(args);
    if (cmd == "verify") return CmdVerify(args);
    if (cmd == "build") return CmdBuild(args);
    // Any other first word is a usage error, exit 2.
    return Error(kUsage, "unknown command '" + cmd + "' (try --help)");
}
