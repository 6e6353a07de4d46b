/* Commands of patchtool and the helpers they share. */
#ifndef PATCHTOOL_H
#define PATCHTOOL_H

#include <string>
#include <vector>

namespace patchtool {

/* Exit statuses: 0 done, 1 the work failed (or a verification did not pass), 2 the command
 * line was refused. */
enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

using Args = std::vector<std::string>;

int CmdCksum(const Args &args);
int CmdChecksum(const Args &args);
int CmdVerify(const Args &args);
int CmdBuild(const Args &args);

/* "patchtool: " + message on one line of stderr; returns code. Control characters of the
 * message are shown as '?', so one error stays one line. */
int Error(int code, const std::string &message);

/* errno as text. */
std::string Errno();

/* The meaning of a checksum operation's result. */
const char *ChecksumCodeText(int code);

/* A name that a list line can hold: relative, no blanks or line ends, within the limits,
 * not the list itself and not read as a totals line. Empty when fine, else why not. */
std::string ListNameProblem(const std::string &dir, const std::string &name);
/* The same without looking at the file: the form of the name only. */
std::string ListNameSyntaxProblem(const std::string &name);

/* Writes dir/checksum.vexa for names (relative to dir), with fresh samples and, when asked,
 * the totals line. Returns kOk, or reports and returns kFailed. */
int WriteChecksumList(const std::string &dir, const std::vector<std::string> &names, bool trailer);

}  // namespace patchtool

#endif
