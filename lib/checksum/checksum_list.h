/* Internals of the checksum list shared by the verifier and the list writers. */
#ifndef VEXA_CHECKSUM_LIST_H
#define VEXA_CHECKSUM_LIST_H

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace vexa::checksum {

/* Limit of the CRC and size fields, as the list and the tool's line hold them. */
inline constexpr size_t kNumberFieldMax = 15;

/* The first two fields of the tool's line for a file whose link status is st:
 * "0" "0" for FIFOs and devices, "0" and the target length for symbolic links, the CRC and
 * the byte count for anything else. A regular file is read at most one byte past st.st_size,
 * so a file that keeps growing cannot hold the reader. Returns 0 or VEXA_CKSUM_ERR_TOOL
 * (errno tells why), also when the file at path is no longer the one st describes. */
struct ToolFields {
    std::string crc;
    std::string size;
};
int ToolFieldsGet(const char *path, const struct stat &st, ToolFields *out);

/* Where a verification stopped: the 1-based number and text (without its line end) of the
 * line that failed; 0 when the failure is not tied to a line (the list cannot be opened, or
 * it ends without a file line, or in strict mode without its totals line). */
struct VerifyReport {
    long line_no = 0;
    std::string line;
};

/* VEXAChecksumVerify, also telling which line failed (report may be null). */
int VerifyList(const char *dir, int strict, VerifyReport *report);

/* One plain name in its folder: no folder part, and neither "." nor "..". */
bool FlatName(std::string_view name);

/* The longest list VerifyEachLine reads with flat_names (a reader's look: lists of a few lines). */
inline constexpr size_t kReaderListMax = 1024 * 1024;

/* One line of a list as VerifyEachLine found it: a file line with the name it lists (as the
 * line holds it, cut at its limit), or the totals line (name empty); code is 0 or the error
 * code that line alone gives. */
struct LineCheck {
    long line_no = 0;
    bool trailer = false;
    std::string name;
    int code = 0;
};

/* VerifyList that goes on past a failing line, for a reader who wants to know every file that
 * does not match: each line's own result in lines (a line after a failing one is checked all
 * the same; a totals line after one counts only the lines before it that matched, so it fails
 * then too). With flat_names, a listed name that is not one plain name in dir (a "/", ".", "..")
 * fails with 0x3800 without being looked up, so that no list leads the reader out of dir, and
 * the list itself is opened only as a regular file at its own name and of at most
 * kReaderListMax bytes (0x0900 otherwise), and a file that several lines name is read once.
 * The result is the first failure's code, or what VerifyList gives for a list that matches. */
int VerifyEachLine(const char *dir, int strict, bool flat_names, std::vector<LineCheck> *lines);

}  // namespace vexa::checksum

#endif
