/* The front end's scenario file: one directive a line, contents inline ("= TEXT") or as a
 * here-document ("<<TAG" ... "TAG"). See sandbox/README.md. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "internal.h"

namespace vexa::sandbox {

namespace {

// Strips spaces, tabs, CR and LF at both ends; a string of only those gives "".
std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The whole text must be a number in BASE: "12" passes, "12x" and "" fail. *OUT is set only on
// success.
bool ParseNumber(const std::string &text, uint64_t *out, int base = 10)
{
    if (text.empty()) return false;
    char *end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, base);
    if (*end) return false;
    *out = v;
    return true;
}

/* "64", "64M", "2G" in MiB */
bool ParseMib(const std::string &text, uint64_t *out)
{
    // A trailing M or m is dropped; G or g is dropped and multiplies by 1024, so "2G" gives 2048
    // and "64" gives 64. Zero is rejected after scaling.
    std::string t = text;
    uint64_t scale = 1;
    if (!t.empty() && (t.back() == 'M' || t.back() == 'm')) t.pop_back();
    else if (!t.empty() && (t.back() == 'G' || t.back() == 'g')) {
        t.pop_back();
        scale = 1024;
    }
    if (!ParseNumber(t, out)) return false;
    *out *= scale;
    return *out > 0;
}

bool ParseMode(const std::string &text, mode_t *mode)
{
    uint64_t v;
    // Octal, up to 07777 so the setuid, setgid and sticky bits are allowed: "0644" gives 420.
    if (!ParseNumber(text, &v, 8) || v > 07777) return false;
    *mode = static_cast<mode_t>(v);
    return true;
}

/* One directive as read: its name, its words after the name, and its text. */
struct Directive {
    std::string name;
    std::vector<std::string> flags;           /* words without '=' */
    std::map<std::string, std::string> opts;  /* key=value words */
    std::string content;                      /* the text with its line end */
    // Tells "no text" from empty text: "file /x =" has content "\n", has_content true and an empty
    // value.
    bool has_content = false;
    std::string value;                        /* the text trimmed */
};

/* The scenario being built, and whether its first volume and partition lines were seen (the
 * first of each replaces the defaults). */
struct ParseState {
    Scenario s;
    bool custom_volumes = false;
    bool custom_partitions = false;
};

// Turns the 0-based index into a 1-based line number and always returns false, so callers can
// return it directly.
bool Bad(std::string *error, size_t line_index, const std::string &why)
{
    if (error) *error = "line " + std::to_string(line_index + 1) + ": " + why;
    return false;
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each line end, and a final newline does not add an empty line.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

/* Takes the directive's text from LINES[*i]: after " = " (or a bare trailing " ="), or as a
 * here-document up to its tag line, where *i is left. HEAD gets the words before the text. */
bool ReadText(const std::vector<std::string> &lines, size_t *i, std::string *head, Directive *d,
              std::string *error)
{
    // Example: "file /etc/x mode=0600 = hi" gives head "file /etc/x mode=0600" and content "hi\n".
    // "<<" takes effect only before any " = ", so "output x = a<<b" is inline text "a<<b". A line
    // with neither leaves the whole line as head and has_content false.
    const std::string line = Trim(lines[*i]);
    *head = line;
    size_t heredoc = line.find("<<");
    size_t eq = line.find(" = ");
    if (eq == std::string::npos && line.size() > 2 && line.compare(line.size() - 2, 2, " =") == 0)
        eq = line.size() - 2;
    if (heredoc != std::string::npos && (eq == std::string::npos || heredoc < eq)) {
        *head = Trim(line.substr(0, heredoc));
        std::string tag = Trim(line.substr(heredoc + 2));
        if (tag.empty()) return Bad(error, *i, "here-document without a tag");
        size_t start = *i;
        // Text lines are kept untrimmed, and the end line must equal the tag exactly, with no
        // spaces around it. *i stays on the tag line, so the caller's loop resumes after it; an
        // empty here-document gives content "" with has_content true.
        for (++*i; *i < lines.size() && lines[*i] != tag; ++*i) d->content += lines[*i] + "\n";
        if (*i == lines.size()) return Bad(error, start, "here-document " + tag + " never ends");
        d->has_content = true;
    } else if (eq != std::string::npos) {
        *head = Trim(line.substr(0, eq));
        d->content = Trim(eq + 3 <= line.size() ? line.substr(eq + 3) : "") + "\n";
        d->has_content = true;
    }
    d->value = Trim(d->content);
    return true;
}

/* Splits the words before the text into the name, flags and key=value options. */
bool ReadWords(const std::string &head, Directive *d)
{
    // Words split on whitespace; a word with '=' splits at its first one, so "a=b=c" sets key "a"
    // to "b=c", and a repeated key keeps its last value. A head with no words, such as a line
    // starting with "= ", fails.
    std::vector<std::string> words;
    std::istringstream w(head);
    for (std::string word; w >> word;) words.push_back(word);
    if (words.empty()) return false;
    d->name = words[0];
    for (size_t k = 1; k < words.size(); ++k) {
        size_t e = words[k].find('=');
        if (e == std::string::npos) d->flags.push_back(words[k]);
        else d->opts[words[k].substr(0, e)] = words[k].substr(e + 1);
    }
    return true;
}

/* "mode=" when given, DEF otherwise; false on a bad mode. */
bool ModeOf(const Directive &d, mode_t def, mode_t *mode)
{
    *mode = def;
    // *mode already holds DEF, so a missing "mode=" leaves the default.
    auto it = d.opts.find("mode");
    return it == d.opts.end() || ParseMode(it->second, mode);
}

/* Optional "KEY=" option into *OUT; false only when it is given and bad. */
bool OptionalMib(const Directive &d, const char *key, uint64_t *out)
{
    // When KEY is absent, *OUT is untouched and keeps the scenario's default.
    auto it = d.opts.find(key);
    return it == d.opts.end() || ParseMib(it->second, out);
}

/* Each directive's handler applies it to the scenario; it returns "" or what is wrong. */
using Handler = std::string (*)(const Directive &, ParseState *);

// Only the four text directives reach here through kDirectives, so the last branch is taken only
// for "bios_version". The text is stored untrimmed, with its line end: "version = 1.2" stores
// "1.2\n".
std::string ApplyText(const Directive &d, ParseState *st)
{
    Scenario &s = st->s;
    if (!d.has_content || !d.flags.empty() || !d.opts.empty())
        return d.name + " needs its text: '" + d.name + " = TEXT' or '" + d.name + " <<EOF'";
    std::optional<std::string> &text = d.name == "version"    ? s.version
                                       : d.name == "vexainfo" ? s.vexainfo
                                       : d.name == "hw_version" ? s.hw_version
                                                                : s.bios_version;
    text = d.content;
    return "";
}

std::string ApplyInstaller(const Directive &d, ParseState *st)
{
    // The trimmed text is compared, so a here-document holding just "yes" also passes.
    if (d.value != "yes" && d.value != "no") return "installer = yes|no";
    st->s.installer = d.value == "yes";
    return "";
}

std::string ApplyRecord(const Directive &d, ParseState *st)
{
    if (!d.flags.empty() || !d.opts.empty() || d.value.empty()) return "record = HOST-FOLDER";
    st->s.record = d.value;
    return "";
}

std::string ApplyImage(const Directive &d, ParseState *st)
{
    // A later image line with the same NAME replaces the earlier host file.
    if (d.flags.size() != 1 || !d.opts.empty() || d.value.empty()) return "image NAME = HOST-FILE";
    st->s.images[d.flags[0]] = d.value;
    return "";
}

std::string ApplyBootMib(const Directive &d, ParseState *st)
{
    return ParseMib(d.value, &st->s.boot_mib) ? "" : "boot_mib = SIZE";
}

/* "file", "boot1", "boot2" and "disk_file": a file of the root, a boot partition or the disk. */
std::string ApplyFile(const Directive &d, ParseState *st)
{
    Scenario &s = st->s;
    // Words come from whitespace splitting and are never empty, so d.flags[0][0] is a valid
    // character. Only "file" and "disk_file" need absolute paths; boot1 and boot2 paths are taken
    // as given.
    if (d.flags.size() != 1 || !d.has_content) return d.name + " PATH [mode=0644] = TEXT | <<TAG";
    mode_t m;
    if (!ModeOf(d, 0644, &m)) return "bad mode";
    Files &files = d.name == "file" ? s.files : d.name == "boot1" ? s.boot1 : d.name == "boot2" ? s.boot2 : s.disk.files;
    if ((d.name == "file" || d.name == "disk_file") && d.flags[0][0] != '/') return "the path must be absolute";
    // The text is kept with its line end: "file /a = x" stores "x\n" with mode 0644.
    files[d.flags[0]] = File(d.content, m);
    return "";
}

std::string ApplyDir(const Directive &d, ParseState *st)
{
    if (d.flags.size() != 1 || d.flags[0][0] != '/' || d.has_content) return "dir /ABSOLUTE/PATH";
    st->s.dirs.push_back(d.flags[0]);
    return "";
}

std::string ApplyLink(const Directive &d, ParseState *st)
{
    // The target is the trimmed text and is stored as written, not checked against the tree.
    if (d.flags.size() != 1 || d.flags[0][0] != '/' || d.value.empty()) return "link /ABSOLUTE/PATH = TARGET";
    st->s.links[d.flags[0]] = d.value;
    return "";
}

std::string ApplyCopy(const Directive &d, ParseState *st)
{
    // HOST-PATH is made relative to the scenario's folder by Load and read into files, links and
    // folders by ReadCopies.
    if (d.flags.size() != 1 || d.flags[0][0] != '/' || d.value.empty()) return "copy /ABSOLUTE/PATH = HOST-PATH";
    st->s.copies[d.flags[0]] = d.value;
    return "";
}

std::string ApplyPackage(const Directive &d, ParseState *st)
{
    // A NAME containing '/' is rejected.
    if (d.flags.size() != 1 || d.flags[0].find('/') != std::string::npos) return "package NAME";
    st->s.packages.push_back(d.flags[0]);
    return "";
}

std::string ApplyVolume(const Directive &d, ParseState *st)
{
    // "/tmp" and "/var/log" may lie on disks of their own too, so that what they hold is recorded.
    if (d.flags.empty() || (d.flags[0].rfind("/volume", 0) != 0 && d.flags[0] != "/tmp" && d.flags[0] != "/var/log"))
        return "volume /volumeN|/tmp|/var/log [size=64M] [tmpfs|ext4] [rw|ro] [sync]";
    Volume v;
    v.path = d.flags[0];
    // Flags apply left to right, so "ro rw" leaves the volume writable and "ext4 tmpfs" leaves it
    // on tmpfs.
    for (size_t k = 1; k < d.flags.size(); ++k) {
        if (d.flags[k] == "ro") v.read_only = true;
        else if (d.flags[k] == "rw") v.read_only = false;
        else if (d.flags[k] == "sync") v.sync = true;
        else if (d.flags[k] == "ext4") v.ext4 = true;
        else if (d.flags[k] == "tmpfs") v.ext4 = false;
        else return "unknown volume flag " + d.flags[k];
    }
    if (!OptionalMib(d, "size", &v.size_mib)) return "bad size";
    if (!st->custom_volumes) st->s.volumes.clear();  /* the first volume line replaces the default */
    st->custom_volumes = true;
    // Later volume lines append; two lines with the same path give two entries.
    st->s.volumes.push_back(v);
    return "";
}

std::string ApplyStandin(const Directive &d, ParseState *st)
{
    if (d.flags.size() != 1 || d.flags[0][0] != '/') return "standin /ABSOLUTE/PATH [exit=N]";
    // The path is added before "exit=" is checked; a bad status still fails the whole parse.
    st->s.standins.push_back(d.flags[0]);
    if (auto it = d.opts.find("exit"); it != d.opts.end()) {
        uint64_t code;
        if (!ParseNumber(it->second, &code) || code > 255) return "bad exit status";
        // The status is keyed by the path's last part, so "standin /usr/sbin/sfdisk exit=3" sets
        // the same entry as "exit sfdisk = 3".
        st->s.exit_codes[detail::BaseName(d.flags[0])] = static_cast<int>(code);
    }
    return "";
}

std::string ApplyExit(const Directive &d, ParseState *st)
{
    uint64_t code;
    if (d.flags.size() != 1 || !ParseNumber(d.value, &code) || code > 255) return "exit NAME = STATUS";
    st->s.exit_codes[d.flags[0]] = static_cast<int>(code);
    return "";
}

std::string ApplyOutput(const Directive &d, ParseState *st)
{
    if (d.flags.size() != 1 || !d.has_content) return "output NAME = TEXT | <<TAG";
    // The text is kept verbatim with its line end, as ApplyFile does.
    st->s.outputs[d.flags[0]] = d.content;
    return "";
}

std::string ApplyDisk(const Directive &d, ParseState *st)
{
    Disk &disk = st->s.disk;
    // Every word without '=' must be "nofs" or "noetc"; "size=" and "root=" take MiB sizes as in
    // ParseMib.
    for (const auto &f : d.flags) {
        if (f == "nofs") disk.root_fs = false;
        else if (f == "noetc") disk.copy_running_etc = false;
        else return "unknown disk flag " + f;
    }
    if (!OptionalMib(d, "size", &disk.size_mib)) return "bad disk size";
    if (!OptionalMib(d, "root", &disk.root_fs_mib)) return "bad root size";
    return "";
}

std::string ApplyPartition(const Directive &d, ParseState *st)
{
    Partition p;
    uint64_t type = 0x83;
    // Example: "partition start=2048 size=4096 type=c" gives start 2048, 4096 sectors and type
    // 0x0c. Start and size are decimal and type is hex; without "type=" it stays 0x83, and without
    // "size=" p.sectors keeps Partition's default.
    auto start = d.opts.find("start"), size = d.opts.find("size"), hex = d.opts.find("type");
    if (start == d.opts.end() || !ParseNumber(start->second, &p.start) ||
        (size != d.opts.end() && !ParseNumber(size->second, &p.sectors)) ||
        (hex != d.opts.end() && !ParseNumber(hex->second, &type, 16)))
        return "partition start=SECTOR [size=SECTORS] [type=HEX]";
    p.type = static_cast<unsigned>(type);
    std::vector<Partition> &table = st->s.disk.partitions;
    if (!st->custom_partitions) table.clear();  /* the first partition line replaces the default table */
    st->custom_partitions = true;
    // The default table is gone by now, so only this scenario's own lines count toward the four.
    if (table.size() == 4) return "at most four partitions";
    table.push_back(p);
    return "";
}

const struct {
    const char *name;
    Handler apply;
} kDirectives[] = {
    {"version", ApplyText},     {"vexainfo", ApplyText},   {"hw_version", ApplyText},
    {"bios_version", ApplyText}, {"installer", ApplyInstaller}, {"boot_mib", ApplyBootMib},
    {"file", ApplyFile},        {"boot1", ApplyFile},      {"boot2", ApplyFile},
    {"disk_file", ApplyFile},   {"dir", ApplyDir},         {"link", ApplyLink},
    {"copy", ApplyCopy},        {"package", ApplyPackage}, {"volume", ApplyVolume},
    {"standin", ApplyStandin},  {"exit", ApplyExit},       {"output", ApplyOutput},
    {"disk", ApplyDisk},        {"partition", ApplyPartition}, {"record", ApplyRecord},
    {"image", ApplyImage},
};

// Linear, case-sensitive lookup; an unknown name gives nullptr, which Parse reports.
Handler HandlerOf(const std::string &name)
{
    for (const auto &entry : kDirectives)
        if (name == entry.name) return entry.apply;
    return nullptr;
}

}  // namespace

bool Scenario::Parse(const std::string &text, Scenario *out, std::string *error)
{
    const std::vector<std::string> lines = SplitLines(text);
    ParseState state;
    // Directives apply in file order, so for keyed entries such as files, links and exit codes the
    // later line wins.
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = Trim(lines[i]);
        // Only whole lines starting with '#' after trimming are comments; here-document lines are
        // consumed by ReadText and never checked.
        if (line.empty() || line[0] == '#') continue;
        Directive d;
        std::string head;
        // ReadText may move i to a here-document's tag line, so its text lines are never read as
        // directives.
        if (!ReadText(lines, &i, &head, &d, error)) return false;
        /* errors from here on name the line the directive ends on */
        if (!ReadWords(head, &d)) return Bad(error, i, "no directive");
        Handler apply = HandlerOf(d.name);
        std::string why = apply ? apply(d, &state) : "unknown directive " + d.name;
        if (!why.empty()) return Bad(error, i, why);
    }
    *out = state.s;
    return true;
}

namespace {

/* Takes the host file, folder or link FROM into S at TO; false with the reason in ERROR. */
bool ReadCopy(Scenario *s, const std::string &to, const std::string &from, std::string *error)
{
    // errno is read when fail is called, right after the failing call, so the message names that
    // error.
    auto fail = [&](const std::string &what) {
        *error = what + " " + from + ": " + strerror(errno);
        return false;
    };
    struct stat st;
    // lstat keeps a symlink as a link rather than copying what it points at.
    if (lstat(from.c_str(), &st) != 0) return fail("copy");
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(from.c_str(), target, sizeof target);
        // readlink does not add a terminating NUL; the returned length N bounds the target.
        if (n <= 0) return fail("readlink");
        s->links[to] = std::string(target, static_cast<size_t>(n));
    } else if (S_ISDIR(st.st_mode)) {
        // The folder itself is recorded before its entries, so even an empty host folder appears.
        s->dirs.push_back(to);
        DIR *dir = opendir(from.c_str());
        if (!dir) return fail("open");
        std::vector<std::string> names;
        while (struct dirent *e = readdir(dir))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(dir);
        // Entries are added in readdir order; the first failing entry ends the walk with its
        // reason.
        for (const auto &name : names)
            if (!ReadCopy(s, to + "/" + name, from + "/" + name, error)) return false;
    } else if (S_ISREG(st.st_mode)) {
        std::string content;
        if (!detail::GetFile(from, &content)) return fail("read");
        // Only the permission bits are kept, so a host file with mode 0755 gives File(content,
        // 0755). Devices, FIFOs and sockets match no branch and are skipped.
        s->files[to] = File(content, st.st_mode & 07777);
    }
    return true;
}

}  // namespace

bool Scenario::ReadCopies(std::string *error)
{
    std::string why;
    // A copy entry overwrites a file or link already set at the same destination path;
    // destinations go in the order of the copies map.
    for (const auto &[to, from] : copies)
        if (!ReadCopy(this, to, from, &why)) {
            if (error) *error = why;
            return false;
        }
    // copies is emptied only after all entries succeed; after a failure it still holds every
    // entry.
    copies.clear();
    return true;
}

bool Scenario::Load(const std::string &path, Scenario *out, std::string *error)
{
    std::string text;
    if (!detail::GetFile(path, &text)) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    if (!Parse(text, out, error)) return false;
    /* host paths of copies, images and the recording are relative to the scenario file's folder */
    size_t slash = path.rfind('/');
    // Example: loading "cases/a.scn" with "copy /etc = etc" makes the host path "cases/etc"; a
    // path with no slash uses "./etc". Absolute and empty host paths stay unchanged.
    std::string base = slash == std::string::npos ? "." : path.substr(0, slash);
    for (auto *paths : {&out->copies, &out->images})
        for (auto &[to, from] : *paths)
            if (!from.empty() && from[0] != '/') from = base + "/" + from;
    if (!out->record.empty() && out->record[0] != '/') out->record = base + "/" + out->record;
    return true;
}

}  // namespace vexa::sandbox
