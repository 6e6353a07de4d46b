/* The front end's scenario file: one directive a line, contents inline ("= TEXT") or as a
 * here-document ("<<TAG" ... "TAG"). See sandbox/README.md. */
#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "internal.h"

namespace vexa::sandbox {

namespace {

std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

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
    if (!ParseNumber(text, &v, 8) || v > 07777) return false;
    *mode = static_cast<mode_t>(v);
    return true;
}

}  // namespace

bool Scenario::Parse(const std::string &text, Scenario *out, std::string *error)
{
    Scenario s;
    bool custom_partitions = false, custom_volumes = false;
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    auto bad = [&](size_t i, const std::string &why) {
        if (error) *error = "line " + std::to_string(i + 1) + ": " + why;
        return false;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = Trim(lines[i]);
        if (line.empty() || line[0] == '#') continue;
        /* head words, then the content */
        std::string head = line, content;
        bool has_content = false;
        size_t heredoc = line.find("<<");
        size_t eq = line.find(" = ");
        if (eq == std::string::npos && line.size() > 2 && line.compare(line.size() - 2, 2, " =") == 0)
            eq = line.size() - 2;
        if (heredoc != std::string::npos && (eq == std::string::npos || heredoc < eq)) {
            head = Trim(line.substr(0, heredoc));
            std::string tag = Trim(line.substr(heredoc + 2));
            if (tag.empty()) return bad(i, "here-document without a tag");
            size_t start = i;
            for (++i; i < lines.size() && lines[i] != tag; ++i) content += lines[i] + "\n";
            if (i == lines.size()) return bad(start, "here-document " + tag + " never ends");
            has_content = true;
        } else if (eq != std::string::npos) {
            head = Trim(line.substr(0, eq));
            content = eq + 3 <= line.size() ? line.substr(eq + 3) : "";
            content = Trim(content) + "\n";
            has_content = true;
        }
        std::vector<std::string> words;
        {
            std::istringstream w(head);
            for (std::string word; w >> word;) words.push_back(word);
        }
        if (words.empty()) return bad(i, "no directive");
        const std::string &d = words[0];
        std::string value = Trim(content);
        /* key=value options after the directive */
        std::map<std::string, std::string> opts;
        std::vector<std::string> flags;
        for (size_t k = 1; k < words.size(); ++k) {
            size_t e = words[k].find('=');
            if (e == std::string::npos) flags.push_back(words[k]);
            else opts[words[k].substr(0, e)] = words[k].substr(e + 1);
        }
        auto mode_of = [&](mode_t def, mode_t *m) {
            *m = def;
            return !opts.count("mode") || ParseMode(opts["mode"], m);
        };
        if (d == "version" || d == "vexainfo" || d == "hw_version" || d == "bios_version") {
            if (!has_content || words.size() != 1)
                return bad(i, d + " needs its text: '" + d + " = TEXT' or '" + d + " <<EOF'");
            (d == "version" ? s.version : d == "vexainfo" ? s.vexainfo : d == "hw_version" ? s.hw_version : s.bios_version) =
                content;
        } else if (d == "installer") {
            if (value != "yes" && value != "no") return bad(i, "installer = yes|no");
            s.installer = value == "yes";
        } else if (d == "boot_mib") {
            if (!ParseMib(value, &s.boot_mib)) return bad(i, "boot_mib = SIZE");
        } else if (d == "file" || d == "boot1" || d == "boot2" || d == "disk_file") {
            if (flags.size() != 1 || !has_content) return bad(i, d + " PATH [mode=0644] = TEXT | <<TAG");
            mode_t m;
            if (!mode_of(0644, &m)) return bad(i, "bad mode");
            Files &files = d == "file" ? s.files : d == "boot1" ? s.boot1 : d == "boot2" ? s.boot2 : s.disk.files;
            if ((d == "file" || d == "disk_file") && flags[0][0] != '/') return bad(i, "the path must be absolute");
            files[flags[0]] = File(content, m);
        } else if (d == "dir") {
            if (flags.size() != 1 || flags[0][0] != '/' || has_content) return bad(i, "dir /ABSOLUTE/PATH");
            s.dirs.push_back(flags[0]);
        } else if (d == "link") {
            if (flags.size() != 1 || flags[0][0] != '/' || value.empty()) return bad(i, "link /ABSOLUTE/PATH = TARGET");
            s.links[flags[0]] = value;
        } else if (d == "copy") {
            if (flags.size() != 1 || flags[0][0] != '/' || value.empty()) return bad(i, "copy /ABSOLUTE/PATH = HOST-PATH");
            s.copies[flags[0]] = value;
        } else if (d == "package") {
            if (flags.size() != 1 || flags[0].find('/') != std::string::npos) return bad(i, "package NAME");
            s.packages.push_back(flags[0]);
        } else if (d == "volume") {
            if (flags.empty() || flags[0].rfind("/volume", 0) != 0) return bad(i, "volume /volumeN [size=64M] [tmpfs|ext4] [rw|ro]");
            Volume v;
            v.path = flags[0];
            for (size_t k = 1; k < flags.size(); ++k) {
                if (flags[k] == "ro") v.read_only = true;
                else if (flags[k] == "rw") v.read_only = false;
                else if (flags[k] == "ext4") v.ext4 = true;
                else if (flags[k] == "tmpfs") v.ext4 = false;
                else return bad(i, "unknown volume flag " + flags[k]);
            }
            if (opts.count("size") && !ParseMib(opts["size"], &v.size_mib)) return bad(i, "bad size");
            if (!custom_volumes) s.volumes.clear();  /* the first volume line replaces the default */
            custom_volumes = true;
            s.volumes.push_back(v);
        } else if (d == "standin") {
            if (flags.size() != 1 || flags[0][0] != '/') return bad(i, "standin /ABSOLUTE/PATH [exit=N]");
            s.standins.push_back(flags[0]);
            uint64_t code;
            if (opts.count("exit")) {
                if (!ParseNumber(opts["exit"], &code) || code > 255) return bad(i, "bad exit status");
                s.exit_codes[detail::BaseName(flags[0])] = static_cast<int>(code);
            }
        } else if (d == "exit") {
            uint64_t code;
            if (flags.size() != 1 || !ParseNumber(value, &code) || code > 255) return bad(i, "exit NAME = STATUS");
            s.exit_codes[flags[0]] = static_cast<int>(code);
        } else if (d == "output") {
            if (flags.size() != 1 || !has_content) return bad(i, "output NAME = TEXT | <<TAG");
            s.outputs[flags[0]] = content;
        } else if (d == "disk") {
            for (const auto &f : flags) {
                if (f == "nofs") s.disk.root_fs = false;
                else if (f == "noetc") s.disk.copy_running_etc = false;
                else return bad(i, "unknown disk flag " + f);
            }
            if (opts.count("size") && !ParseMib(opts["size"], &s.disk.size_mib)) return bad(i, "bad disk size");
            if (opts.count("root") && !ParseMib(opts["root"], &s.disk.root_fs_mib)) return bad(i, "bad root size");
        } else if (d == "partition") {
            Partition p;
            uint64_t type = 0x83;
            if (!opts.count("start") || !ParseNumber(opts["start"], &p.start) ||
                (opts.count("size") && !ParseNumber(opts["size"], &p.sectors)) ||
                (opts.count("type") && !ParseNumber(opts["type"], &type, 16)))
                return bad(i, "partition start=SECTOR [size=SECTORS] [type=HEX]");
            p.type = static_cast<unsigned>(type);
            if (!custom_partitions) s.disk.partitions.clear();
            custom_partitions = true;
            if (s.disk.partitions.size() == 4) return bad(i, "at most four partitions");
            s.disk.partitions.push_back(p);
        } else {
            return bad(i, "unknown directive " + d);
        }
    }
    *out = s;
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
    /* host paths of copies are relative to the scenario file's folder */
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? "." : path.substr(0, slash);
    for (auto &[to, from] : out->copies)
        if (!from.empty() && from[0] != '/') from = base + "/" + from;
    return true;
}

}  // namespace vexa::sandbox
