/* patchtool checksum: writes DIR/checksum.vexa. */
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>

#include "patchtool.h"
#include "raii.h"
#include "vexa_checksum.h"

namespace patchtool {

namespace {

/* Every regular file directly in dir but the list, in name order. */
bool RegularFiles(const std::string &dir, std::vector<std::string> *names)
{
    // UniqueDir closes the directory handle on every return path; when opendir fails, errno is
    // left for the caller's Errno() message.
    vexa::UniqueDir d(opendir(dir.c_str()));
    if (!d) return false;
    while (const dirent *e = readdir(d.get())) {
        const std::string name = e->d_name;
        struct stat st;
        // lstat judges a symbolic link itself rather than its target, so links are skipped here.
        // So are ".", "..", subfolders, and entries that vanish between readdir and lstat.
        if (name == VEXA_CKSUM_LIST_NAME || lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names->push_back(name);
    }
    // readdir order depends on the file system; sorting makes the line order of the list the same
    // on every run.
    std::sort(names->begin(), names->end());
    return true;
}

}  // namespace

int CmdChecksum(const Args &args)
{
    std::string dir;
    std::vector<std::string> names;
    bool trailer = false;
    // Options and operands may come in any order: the first operand is DIR and later ones are
    // names. A lone "-" counts as a name, because only a dash followed by more characters is an
    // option.
    for (const std::string &a : args) {
        if (a == "--trailer")
            trailer = true;
        else if (a.size() > 1 && a[0] == '-')
            return Error(kUsage, "checksum: unknown option '" + a + "' (try --help)");
        else if (dir.empty())
            dir = a;
        else
            names.push_back(a);
    }
    if (dir.empty()) return Error(kUsage, "checksum: missing DIR (try --help)");
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Error(kUsage, "checksum: '" + dir + "' is not a directory");

    // With no names given, every regular file is listed; an empty folder is refused as a usage
    // error instead of producing an empty list.
    if (names.empty()) {
        if (!RegularFiles(dir, &names)) return Error(kFailed, "checksum: " + dir + ": " + Errno());
        if (names.empty()) return Error(kUsage, "checksum: '" + dir + "' holds no file to list");
    }
    // Every name is checked before anything is written, so a refused or repeated name leaves the
    // folder without a new list.
    std::vector<std::string> seen;
    for (const std::string &name : names) {
        if (std::string problem = ListNameProblem(dir, name); !problem.empty())
            return Error(kUsage, "checksum: " + problem);
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return Error(kUsage, "checksum: '" + name + "' is named twice");
        seen.push_back(name);
    }
    // WriteChecksumList has already reported its own error, so its status is returned unchanged.
    if (int rc = WriteChecksumList(dir, names, trailer)) return rc;
    printf("%s/%s: %zu files%s\n", dir.c_str(), VEXA_CKSUM_LIST_NAME, names.size(),
           trailer ? " and the totals line" : "");
    return fflush(stdout) == 0 ? kOk : Error(kFailed, "checksum: write error: " + Errno());
}

}  // namespace patchtool
