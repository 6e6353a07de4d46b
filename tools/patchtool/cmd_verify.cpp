/* patchtool verify: the library's verification of a folder's checksum list, with the
 * line that failed. */
#include <stdio.h>

#include "checksum_list.h"
#include "patchtool.h"
#include "vexa_checksum.h"

namespace patchtool {

// Translates library result codes into short phrases for the verify output and for the list
// writer's errors. Any code not named here, success included, gets the generic text.
const char *ChecksumCodeText(int code)
{
    switch (code) {
    case VEXA_CKSUM_ERR_OPEN: return "a file could not be opened";
    case VEXA_CKSUM_ERR_SHORT_READ: return "the sample bytes could not be read";
    case VEXA_CKSUM_ERR_WRITE: return "the tool's line could not be written";
    case VEXA_CKSUM_ERR_SEEK: return "seeking to the sample failed";
    case VEXA_CKSUM_ERR_STAT: return "a listed file is missing or unreadable";
    case VEXA_CKSUM_ERR_NO_DIR: return "no directory given";
    case VEXA_CKSUM_ERR_OFFSET: return "the sample key is smaller than the file";
    case VEXA_CKSUM_ERR_MISMATCH: return "the list is malformed, incomplete or does not match the files";
    case VEXA_CKSUM_ERR_TOOL: return "the checksum of a listed file could not be computed";
    default: return "unexpected error";
    }
}

namespace {

/* A line from the list shown on one line of the terminal. */
std::string Printable(const std::string &text)
{
    // Bytes below 0x20 other than tab become '?', so a stored carriage return or escape cannot
    // move the cursor or break the one-line report. Bytes from 0x7f up pass unchanged.
    std::string out = text;
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
    return out;
}

}  // namespace

int CmdVerify(const Args &args)
{
    std::string dir;
    bool strict = false;
    // Only one DIR is allowed; a second operand is refused rather than silently ignored.
    for (const std::string &a : args) {
        if (a == "--strict") {
            strict = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return Error(kUsage, "verify: unknown option '" + a + "' (try --help)");
        } else if (dir.empty()) {
            dir = a;
        } else {
            return Error(kUsage, "verify: one DIR only, got also '" + a + "'");
        }
    }
    if (dir.empty()) return Error(kUsage, "verify: missing DIR (try --help)");

    vexa::checksum::VerifyReport report;
    // The report is filled by the library; line_no and line are read below only when rc is
    // nonzero.
    const int rc = vexa::checksum::VerifyList(dir.c_str(), strict ? 1 : 0, &report);
    if (rc == 0) {
        printf("%s: OK\n", dir.c_str());
    } else {
        // The code is printed as four hex digits, the same form the list writer uses when sampling
        // fails.
        printf("%s: FAILED 0x%04X (%s)\n", dir.c_str(), static_cast<unsigned>(rc), ChecksumCodeText(rc));
        // A positive line_no means a particular list line failed. Otherwise a mismatch lies past
        // the last line, meaning something expected at the end was not found.
        if (report.line_no > 0)
            printf("line %ld: %s\n", report.line_no,
                   report.line.empty() ? "(empty line)" : Printable(report.line).c_str());
        else if (rc == VEXA_CKSUM_ERR_MISMATCH)
            printf("at the end of the list: %s\n",
                   strict ? "no totals line, or no file line" : "no file line");
    }
    if (fflush(stdout) != 0) return Error(kFailed, "verify: write error: " + Errno());
    // Every nonzero library code becomes exit 1, so the exit status does not separate a failed
    // verification from a read error.
    return rc == 0 ? kOk : kFailed;
}

}  // namespace patchtool
