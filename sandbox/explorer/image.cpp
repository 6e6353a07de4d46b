/* Disk images of crash states, built in the private work folder. */
#include "image.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "internal.h"

namespace crashstates {

namespace {

// Caps Apply's buffer: a 5 MiB write is copied through 1 MiB, a 4 KiB write through 4 KiB.
constexpr size_t kChunk = 1 << 20;

using vexa::sandbox::detail::CopyBytes;
using vexa::sandbox::detail::CopySparse;

vexa::UniqueFd Create(int dirfd, const std::string &path)
{
    // O_TRUNC clears an image left by an earlier build, and O_NOFOLLOW makes the open fail on a
    // link at the name.
    return vexa::UniqueFd(openat(dirfd, path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
}

}  // namespace

// One cursor per recorded disk, each with no running copy and nothing applied.
ImageBuilder::ImageBuilder(const Recording &rec, std::string work_dir)
    : rec_(rec), work_dir_(std::move(work_dir)), cursors_(rec.disks().size())
{
}

/* Puts the part of a write that falls into [start, start + bytes) of the disk into fd. */
bool ImageBuilder::Apply(uint32_t number, int fd, uint64_t start, uint64_t bytes, std::string *error) const
{
    const Event &e = rec_.event(number);
    // Clipped to the range: a write at offset 100 of length 50 with start 120 gives from 120, to
    // 150, copying 30 bytes from data_offset + 20 to image offset 0.
    const uint64_t from = std::max(e.offset, start);
    const uint64_t to = std::min(e.offset + e.length, start + bytes);
    if (from >= to) return true;
    std::vector<char> buf(std::min<uint64_t>(kChunk, to - from));
    if (CopyBytes(rec_.data_fd(), e.data_offset + (from - e.offset), fd, from - start, to - from, buf)) return true;
    *error = Errno("applying event " + std::to_string(number));
    return false;
}

bool ImageBuilder::Advance(uint32_t disk, uint32_t count, std::string *error)
{
    const RecDisk &d = rec_.disks()[disk];
    Cursor &c = cursors_[disk];
    // The running copy is made on first use from the file system range of the base; a failed copy
    // resets fd so a later call starts again.
    if (!c.fd) {
        c.fd = Create(AT_FDCWD, work_dir_ + "/running-" + d.name + ".img");
        if (!c.fd || !CopySparse(d.base.get(), d.fs_offset, d.fs_bytes, c.fd.get())) {
            *error = Errno("copying the base of " + d.name);
            c.fd.reset();
            return false;
        }
    }
    // Only moves forward; BuildFs resets the cursor when it must go back.
    for (; c.applied < count; ++c.applied)
        if (!Apply(d.writes[c.applied], c.fd.get(), d.fs_offset, d.fs_bytes, error)) return false;
    return true;
}

bool ImageBuilder::BuildFs(uint32_t disk, const std::vector<uint32_t> &kept, const std::string &path,
                           std::string *error)
{
    const RecDisk &d = rec_.disks()[disk];
    auto holds_first = [&](size_t n) { return n <= kept.size() && (n == 0 || kept[n - 1] == d.writes[n - 1]); };
    // kept is ascending and drawn from d.writes: it begins with the first n writes exactly
    // when its n-th element is the n-th write. A prefix moves the running copy there (from
    // the base again when the copy is ahead).
    if (holds_first(kept.size())) {
        // E.g. kept the first 3 writes with the cursor at 5: the cursor is cleared and rebuilt
        // from the base up to 3.
        if (cursors_[disk].applied > kept.size()) cursors_[disk] = Cursor{};
        if (!Advance(disk, static_cast<uint32_t>(kept.size()), error)) return false;
    }

    vexa::UniqueFd out = Create(AT_FDCWD, path);
    if (!out) {
        *error = Errno(path);
        return false;
    }
    const Cursor &c = cursors_[disk];
    size_t first = 0;
    bool copied;
    // The running copy also serves a kept that is not a prefix but begins with its writes: cursor
    // at 3, kept {w0,w1,w2,w7} copies it and applies w7 only.
    if (c.fd && holds_first(c.applied)) {
        copied = CopySparse(c.fd.get(), 0, d.fs_bytes, out.get());
        first = c.applied;
    } else {
        copied = CopySparse(d.base.get(), d.fs_offset, d.fs_bytes, out.get());
    }
    if (!copied) {
        *error = Errno("copying " + d.name + " to " + path);
        return false;
    }
    for (size_t i = first; i < kept.size(); ++i)
        if (!Apply(kept[i], out.get(), d.fs_offset, d.fs_bytes, error)) return false;
    return true;
}

// Covers the whole disk from offset 0, so writes outside the file system range are applied too;
// the running copy is not used.
bool ImageBuilder::BuildDisk(uint32_t disk, const std::vector<uint32_t> &kept, int dirfd, const std::string &name,
                             std::string *error)
{
    const RecDisk &d = rec_.disks()[disk];
    vexa::UniqueFd out = Create(dirfd, name);
    if (!out || !CopySparse(d.base.get(), 0, d.size, out.get())) {
        *error = Errno("writing " + name);
        return false;
    }
    for (uint32_t number : kept)
        if (!Apply(number, out.get(), 0, d.size, error)) return false;
    return true;
}

}  // namespace crashstates
