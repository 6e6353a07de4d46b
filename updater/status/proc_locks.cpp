/* ParseLockLine and FindLockHolders: the holder of the update lock, from "/proc/locks". */
#include "proc_locks.h"

#include <stdio.h>
#include <sys/sysmacros.h>

#include "line_reader.h"
#include "raii.h"

namespace {

// Skips leading spaces, tabs and line ends, returns the next run of other characters and removes
// it from s; it returns empty at the end. For example, "  1: FLOCK" gives "1:" and leaves "
// FLOCK".
std::string_view NextField(std::string_view &s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\n') ++j;
    std::string_view field = s.substr(i, j - i);
    s.remove_prefix(j);
    return field;
}

// Accepts unsigned digits only, with hex in either case for base 16; empty input, more than 20
// characters, 64-bit overflow or a value above limit fail. For example, "1a" in base 16 gives 26.
bool Number(std::string_view s, int base, unsigned long long limit, unsigned long long *out)
{
    if (s.empty() || s.size() > 20) return false;
    unsigned long long v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        if (__builtin_mul_overflow(v, static_cast<unsigned long long>(base), &v) ||
            __builtin_add_overflow(v, static_cast<unsigned long long>(d), &v))
            return false;
    }
    if (v > limit) return false;
    *out = v;
    return true;
}

}  // namespace

std::optional<LockEntry> ParseLockLine(std::string_view line)
{
    LockEntry e;
    std::string_view id = NextField(line);
    if (id.empty() || id.back() != ':') return std::nullopt;
    std::string_view kind = NextField(line);
    if (kind == "->") {
        e.waiting = true;
        kind = NextField(line);
    }
    // Any other kind is kept with flock false rather than refused; the field after it is skipped
    // unread.
    e.flock = kind == "FLOCK";
    NextField(line);  // ADVISORY or MANDATORY
    const std::string_view mode = NextField(line);
    if (mode != "READ" && mode != "WRITE") return std::nullopt;
    e.write = mode == "WRITE";
    unsigned long long pid;
    if (!Number(NextField(line), 10, 0x7fffffff, &pid)) return std::nullopt;
    e.pid = static_cast<pid_t>(pid);
    // MAJOR:MINOR:INODE, the device numbers in hexadecimal
    std::string_view where = NextField(line);
    const size_t c1 = where.find(':');
    const size_t c2 = c1 == std::string_view::npos ? c1 : where.find(':', c1 + 1);
    unsigned long long major, minor, inode;
    // "00:1a:5678" gives major 0, minor 26 (hex) and inode 5678 (decimal); a missing second colon,
    // which includes a missing first one, refuses the line.
    if (c2 == std::string_view::npos || !Number(where.substr(0, c1), 16, 0xfff, &major) ||
        !Number(where.substr(c1 + 1, c2 - c1 - 1), 16, 0xfffff, &minor) ||
        !Number(where.substr(c2 + 1), 10, ~0ULL, &inode))
        return std::nullopt;
    e.major = static_cast<unsigned>(major);
    e.minor = static_cast<unsigned>(minor);
    e.inode = inode;
    return e;
}

LockHolders FindLockHolders(dev_t dev, ino_t ino)
{
    LockHolders holders;
    vexa::UniqueFile table(fopen("/proc/locks", "re"));
    if (!table) return holders;
    vexa::LineReader reader(table.get());
    while (std::optional<std::string_view> line = reader.Next()) {
        const std::optional<LockEntry> e = ParseLockLine(*line);
        // Only exclusive flock lines on the same device numbers and inode count; waiters are
        // passed over, and if several hold the lock, the last one listed wins. With no table,
        // writer stays 0.
        if (!e || !e->flock || !e->write || e->major != major(dev) || e->minor != minor(dev) ||
            e->inode != ino)
            continue;
        if (!e->waiting) holders.writer = e->pid;
    }
    return holders;
}
