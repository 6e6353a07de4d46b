/* Reading a recording folder (REC/disks, REC/base/NAME.img, REC/events, REC/data). */
#include "recording.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string_view>

#include "line_reader.h"

namespace crashstates {

namespace {

// Splits at every sep and keeps empty fields; the loop runs to i == size so the last field is
// always emitted. For example, "a\t\tb" gives "a", "", "b", and an empty line gives one empty
// field.
std::vector<std::string> Split(std::string_view line, char sep)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i)
        if (i == line.size() || line[i] == sep) {
            fields.emplace_back(line.substr(start, i - start));
            start = i + 1;
        }
    return fields;
}

bool Number(const std::string &text, uint64_t *value)
{
    // Accepts only 1 to 19 decimal digits, with no sign or spaces. Nineteen nines still lie below
    // 2^64, so v cannot wrap. On false, *value is left untouched.
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

std::string Where(const std::string &file, long line) { return file + " line " + std::to_string(line) + ": "; }

/* Reads every line of REC/NAME (without line ends) through fn; false with a message when the
 * file cannot be read or fn refuses a line. */
template <typename Fn>
bool ForEachLine(int dirfd, const std::string &name, std::string *error, Fn fn)
{
    // Opened relative to the recording folder's descriptor, so name is a path inside it.
    int fd = openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = name + ": " + strerror(errno);
        return false;
    }
    vexa::UniqueFile in(fdopen(fd, "r"));
    // When fdopen fails, nothing owns fd yet, so it is closed here.
    if (!in) {
        close(fd);
        *error = name + ": " + strerror(errno);
        return false;
    }
    vexa::LineReader reader(in.get());
    long number = 0;
    while (auto raw = reader.Next()) {
        // Blank lines are still counted, so number matches the line in the file.
        ++number;
        std::string_view line = *raw;
        // Only a trailing '\n' is stripped; any '\r' stays part of the line.
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (line.empty()) continue;
        // A refusing fn has already written *error; reading stops at the first refused line.
        if (!fn(line, number)) return false;
    }
    // Tells a read failure apart from the end of the file once Next stops.
    if (reader.Failed()) {
        *error = name + ": read error";
        return false;
    }
    return true;
}

}  // namespace

// Each line is tab-separated: NAME SIZE FSTYPE FSOFFSET FSBYTES WHERE. The order of the lines
// fixes each disk's index, which events store as their disk number.
bool Recording::LoadDisks(int dirfd, std::string *error)
{
    const bool ok = ForEachLine(dirfd, "disks", error, [&](std::string_view line, long number) {
        std::vector<std::string> f = Split(line, '\t');
        RecDisk d;
        if (f.size() < 6 || !Number(f[1], &d.size) || !Number(f[3], &d.fs_offset) || !Number(f[4], &d.fs_bytes)) {
            *error = Where("disks", number) + "expected NAME SIZE FSTYPE FSOFFSET FSBYTES WHERE";
            return false;
        }
        d.name = f[0];
        d.fstype = f[2];
        // WHERE may itself contain tabs: the fields after the sixth are joined back onto f[5] with
        // the tabs restored.
        for (size_t i = 6; i < f.size(); ++i) f[5] += "\t" + f[i];
        d.where = f[5];
        // The name becomes part of base/NAME.img, so it must be non-empty and free of '/'.
        // FindDisk checks it against the disks loaded so far.
        if (d.name.empty() || d.name.find('/') != std::string::npos || FindDisk(d.name) >= 0) {
            *error = Where("disks", number) + "bad or repeated name '" + d.name + "'";
            return false;
        }
        if (d.fstype != "ext2" && d.fstype != "ext4" && d.fstype != "none") {
            *error = Where("disks", number) + "unknown file system type '" + d.fstype + "'";
            return false;
        }
        // The check is written to avoid overflow: fs_offset <= size is tested first, so size -
        // fs_offset cannot wrap. For example, size 100, offset 40 and bytes 61 is rejected because
        // 61 > 60.
        if (d.fs_offset > d.size || d.fs_bytes > d.size - d.fs_offset) {
            *error = Where("disks", number) + "the file system lies beyond the disk";
            return false;
        }
        const std::string base = "base/" + d.name + ".img";
        // Every disk needs its base image; the descriptor stays open in the RecDisk.
        d.base.reset(openat(dirfd, base.c_str(), O_RDONLY | O_CLOEXEC));
        if (!d.base) {
            *error = base + ": " + strerror(errno);
            return false;
        }
        disks_.push_back(std::move(d));
        return true;
    });
    // A file holding no lines, or only blank ones, passes ForEachLine but is still refused.
    if (ok && disks_.empty()) *error = "disks: no disk";
    return ok && !disks_.empty();
}

// Must run after LoadDisks, because events name disks through FindDisk. The data file is opened
// first so that its size can bound every write's bytes.
bool Recording::LoadEvents(int dirfd, std::string *error)
{
    data_.reset(openat(dirfd, "data", O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!data_ || fstat(data_.get(), &st) != 0) {
        *error = std::string("data: ") + strerror(errno);
        return false;
    }
    const uint64_t data_size = static_cast<uint64_t>(st.st_size);
    return ForEachLine(dirfd, "events", error, [&](std::string_view line, long number) {
        std::vector<std::string> f = Split(line, ' ');
        Event e;
        // The disk is looked up only when a second field exists. Shorter lines fail the format
        // check below, so disk is never -1 past that point.
        const int disk = f.size() >= 2 ? FindDisk(f[1]) : -1;
        if (f.size() >= 2 && disk < 0) {
            *error = Where("events", number) + "unknown disk '" + f[1] + "'";
            return false;
        }
        if (f.size() == 2 && f[0] == "F") {
            e.flush = true;
        } else if (!(f.size() == 5 && f[0] == "W" && Number(f[2], &e.offset) && Number(f[3], &e.length) &&
                     Number(f[4], &e.data_offset))) {
            *error = Where("events", number) + "expected 'W NAME OFFSET LENGTH DATAOFF' or 'F NAME'";
            return false;
        }
        e.disk = static_cast<uint32_t>(disk);
        RecDisk &d = disks_[e.disk];
        // Uses the same wrap-free bounds test as LoadDisks, against the disk's size.
        if (!e.flush && (e.offset > d.size || e.length > d.size - e.offset)) {
            *error = Where("events", number) + "write beyond the end of " + d.name;
            return false;
        }
        if (!e.flush && (e.data_offset > data_size || e.length > data_size - e.data_offset)) {
            *error = Where("events", number) + "its bytes lie beyond the end of data";
            return false;
        }
        events_.push_back(e);
        (e.flush ? d.flushes : d.writes).push_back(static_cast<uint32_t>(events_.size()));
        return true;
    });
}

bool Recording::Load(const std::string &dir, std::string *error)
{
    dir_ = dir;
    // This descriptor closes on return, while the base images and the data keep their own
    // descriptors open.
    vexa::UniqueFd dirfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd) {
        *error = dir + ": " + strerror(errno);
        return false;
    }
    if (!LoadDisks(dirfd.get(), error) || !LoadEvents(dirfd.get(), error)) {
        *error = dir + "/" + *error;
        return false;
    }
    return true;
}

int Recording::FindDisk(const std::string &name) const
{
    // Linear search; names are unique, as LoadDisks ensures.
    for (size_t i = 0; i < disks_.size(); ++i)
        if (disks_[i].name == name) return static_cast<int>(i);
    return -1;
}

int Recording::FindWhere(const std::string &where) const
{
    // WHERE is not required to be unique, so the first disk with it wins.
    for (size_t i = 0; i < disks_.size(); ++i)
        if (disks_[i].where == where) return static_cast<int>(i);
    return -1;
}

int Recording::LongestPrefix(const std::string &path) const
{
    int best = -1;
    for (size_t i = 0; i < disks_.size(); ++i) {
        const std::string &w = disks_[i].where;
        // Skips any WHERE that is not an absolute folder, and device paths under /dev/.
        if (w.empty() || w[0] != '/' || w.rfind("/dev/", 0) == 0) continue;
        // "/" holds every path. Otherwise the match must end at a component boundary: "/mnt/a"
        // holds "/mnt/a/x" but not "/mnt/ab".
        const bool holds = path == w || w == "/" ||
                           (path.size() > w.size() && path.compare(0, w.size(), w) == 0 && path[w.size()] == '/');
        // Only a strictly longer WHERE replaces the best, so among equal lengths the first disk is
        // kept.
        if (holds && (best < 0 || w.size() > disks_[best].where.size())) best = static_cast<int>(i);
    }
    return best;
}

bool Recording::TouchesFs(uint32_t number) const
{
    const Event &e = event(number);
    const RecDisk &d = disks_[e.disk];
    // Tests whether [offset, offset+length) overlaps [fs_offset, fs_offset+fs_bytes). For example,
    // a file system at 100..200 and a write at 190 of length 20 gives 190 < 200 and 210 > 100, so
    // true. The load checks keep both sums within the disk size. A flush has offset and length 0,
    // so this gives false.
    return e.offset < d.fs_offset + d.fs_bytes && e.offset + e.length > d.fs_offset;
}

}  // namespace crashstates
