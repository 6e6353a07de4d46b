/* Folder listings and checksum list checks of the status look. */
#include "folder_look.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>

#include "checksum_list.h"
#include "printable.h"
#include "vexa_checksum.h"

namespace {

// Turns a checksum code into words. Open, short-read, seek and tool failures all read "cannot be
// read". Any other code shows as hex: for example, 0x21 becomes "fails (0x0021)".
std::string WhyNot(int code)
{
    switch (code) {
    case VEXA_CKSUM_ERR_STAT: return "missing";
    case VEXA_CKSUM_ERR_MISMATCH: return "does not match its line";
    // the file's size is past the offset its line records: it grew
    case VEXA_CKSUM_ERR_OFFSET: return "longer than its line says";
    case VEXA_CKSUM_ERR_OPEN:
    case VEXA_CKSUM_ERR_SHORT_READ:
    case VEXA_CKSUM_ERR_SEEK:
    case VEXA_CKSUM_ERR_TOOL: return "cannot be read";
    default: {
        char text[32];
        snprintf(text, sizeof text, "fails (0x%04X)", static_cast<unsigned>(code));
        return text;
    }
    }
}

}  // namespace

// A stat that follows no link is needed for "link" ever to appear. Block and character devices,
// and any other type, fall through to "device".
const char *EntryType(const struct stat &st)
{
    if (S_ISREG(st.st_mode)) return "file";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISLNK(st.st_mode)) return "link";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISSOCK(st.st_mode)) return "socket";
    return "device";
}

vexa::UniqueFd OpenFolder(const char *path)
{
    return vexa::UniqueFd(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Stats name relative to fd without following a link. It returns false when the entry vanished
// after it was listed. A link's size is the link's own, not that of its target.
bool EntryAt(int fd, const char *name, FileEntry *entry)
{
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *entry = FileEntry{name, EntryType(st), static_cast<uint64_t>(st.st_size)};
    return true;
}

// fdopendir takes over the descriptor it is given, and closing the stream closes it. Handing it a
// dup leaves the caller's fd open.
std::vector<FileEntry> ListFolder(int fd, const std::string &shown, std::vector<std::string> *notes)
{
    std::vector<FileEntry> entries;
    const int own = dup(fd);  // the listing's stream closes its own descriptor
    if (own < 0) return entries;
    vexa::UniqueDir dir(fdopendir(own));
    if (!dir) {
        // When fdopendir fails, no stream owns the dup, so it is closed here.
        close(own);
        return entries;
    }
    while (const struct dirent *d = readdir(dir.get())) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        FileEntry e;
        // An entry removed between readdir and the stat is skipped without a note.
        if (!EntryAt(fd, d->d_name, &e)) continue;
        if (notes && NeedsEscape(name))
            notes->push_back(shown + " holds an entry with a name that needs escaping: \"" + std::string(name) + "\"");
        entries.push_back(std::move(e));
    }
    // Sorting by name makes the listing independent of the directory's own order.
    std::sort(entries.begin(), entries.end(), [](const FileEntry &a, const FileEntry &b) { return a.name < b.name; });
    return entries;
}

// path is a folder path used for opening, such as a descriptor path; shown is the form used in
// messages. A list that is not a regular file, or that is too large, fails before any line is
// read.
ListCheck CheckList(const std::string &path, const std::string &shown, std::vector<std::string> *notes)
{
    ListCheck check;
    // The list itself is read only when it is a plain file: a link planted at its name would
    // make the reader open whatever it names.
    const std::string list_path = path + "/" VEXA_CKSUM_LIST_NAME;
    struct stat st;
    if (lstat(list_path.c_str(), &st) != 0) return check;  // absent
    if (!S_ISREG(st.st_mode)) {
        check.state = ListCheck::State::kDoesNotVerify;
        check.not_verified.push_back({VEXA_CKSUM_LIST_NAME, std::string("is a ") + EntryType(st) + ": not followed"});
        if (notes) notes->push_back(shown + "/" VEXA_CKSUM_LIST_NAME " is a " + EntryType(st) + ": not followed");
        return check;
    }
    // The verifier reads no more of a list than this either.
    if (static_cast<uint64_t>(st.st_size) > vexa::checksum::kReaderListMax) {
        check.state = ListCheck::State::kDoesNotVerify;
        const std::string why = "is larger than " + std::to_string(vexa::checksum::kReaderListMax) + " bytes: not read";
        check.not_verified.push_back({VEXA_CKSUM_LIST_NAME, why});
        if (notes) notes->push_back(shown + "/" VEXA_CKSUM_LIST_NAME " " + why);
        return check;
    }
    std::vector<vexa::checksum::LineCheck> lines;
    const int rc = vexa::checksum::VerifyEachLine(path.c_str(), 0, true, &lines);
    for (const vexa::checksum::LineCheck &line : lines) {
        // A verified trailer adds no name: verified holds file names only.
        if (line.code == 0) {
            if (!line.trailer) check.verified.push_back(line.name);
            continue;
        }
        if (line.trailer) {
            check.not_verified.push_back({"", "the totals line does not match"});
        } else if (!vexa::checksum::FlatName(line.name)) {
            check.not_verified.push_back({line.name, "a name that leads out of the folder: not followed"});
            if (notes)
                notes->push_back(shown + "/" VEXA_CKSUM_LIST_NAME " lists \"" + line.name +
                                 "\", which leads out of the folder: not followed");
        } else {
            check.not_verified.push_back({line.name, line.name.empty() ? "a line that is no file line" : WhyNot(line.code)});
        }
    }
    // A non-zero result with no failing line still needs a reason. For example, an empty list
    // gives rc != 0 with no lines, which yields ("", "the list holds no file line").
    if (rc != 0 && check.not_verified.empty())
        check.not_verified.push_back({"", lines.empty() ? "the list holds no file line" : WhyNot(rc)});
    // The state follows rc alone.
    check.state = rc == 0 ? ListCheck::State::kVerifies : ListCheck::State::kDoesNotVerify;
    return check;
}
