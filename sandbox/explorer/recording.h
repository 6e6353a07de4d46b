/* A recording of the appliance's disks: their base images, every write and flush in the order
 * the disks received them, and the written bytes. */
#ifndef CRASHSTATES_RECORDING_H
#define CRASHSTATES_RECORDING_H

#include <errno.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "raii.h"

namespace crashstates {

/* "WHAT: the error's words", for the explorer's messages. */
inline std::string Errno(const std::string &what) { return what + ": " + strerror(errno); }

struct RecDisk {
    std::string name;
    uint64_t size = 0;
    std::string fstype;  // "ext2", "ext4" or "none"
    uint64_t fs_offset = 0;
    uint64_t fs_bytes = 0;
    std::string where;
    vexa::UniqueFd base;                 // REC/base/NAME.img, read-only
    std::vector<uint32_t> writes;        // event numbers of its writes, ascending
    std::vector<uint32_t> flushes;       // event numbers of its flushes, ascending

    bool HasFs() const { return fstype != "none"; }
};

struct Event {
    bool flush = false;
    uint32_t disk = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t data_offset = 0;
};

class Recording {
public:
    /* Reads REC/disks and REC/events and opens the base images and the data; false with a
     * message naming the file and line on anything malformed. */
    bool Load(const std::string &dir, std::string *error);

    const std::vector<RecDisk> &disks() const { return disks_; }
    /* Events are numbered from 1; event(0) does not exist. */
    uint32_t count() const { return static_cast<uint32_t>(events_.size()); }
    const Event &event(uint32_t number) const { return events_[number - 1]; }
    int data_fd() const { return data_.get(); }
    const std::string &dir() const { return dir_; }

    int FindDisk(const std::string &name) const;
    /* The disk whose WHERE is exactly where, or -1. */
    int FindWhere(const std::string &where) const;
    /* The disk mounted at the longest folder that holds path (a volume, not a device), or -1. */
    int LongestPrefix(const std::string &path) const;
    /* Whether the write touches the disk's file system (others cannot change what it holds). */
    bool TouchesFs(uint32_t number) const;

private:
    bool LoadDisks(int dirfd, std::string *error);
    bool LoadEvents(int dirfd, std::string *error);

    std::string dir_;
    std::vector<RecDisk> disks_;
    std::vector<Event> events_;
    vexa::UniqueFd data_;
};

}  // namespace crashstates

#endif
