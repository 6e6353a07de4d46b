/* Rebuilding a disk as a power cut leaves it: its base image with the kept writes applied in
 * event order. */
#ifndef CRASHSTATES_IMAGE_H
#define CRASHSTATES_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "raii.h"
#include "recording.h"

namespace crashstates {

class ImageBuilder {
public:
    ImageBuilder(const Recording &rec, std::string work_dir);

    /* Writes the disk's file system (its FSOFFSET/FSBYTES range) holding the writes kept
     * (event numbers, ascending) to path. The prefixes of the recording are built from a
     * running copy, so that walking them costs one pass over the writes. */
    bool BuildFs(uint32_t disk, const std::vector<uint32_t> &kept, const std::string &path, std::string *error);
    /* The whole disk holding the writes kept, as dirfd/name. */
    bool BuildDisk(uint32_t disk, const std::vector<uint32_t> &kept, int dirfd, const std::string &name,
                   std::string *error);

private:
    /* The disk's file system with its first `applied` writes. */
    struct Cursor {
        vexa::UniqueFd fd;
        uint32_t applied = 0;
    };

    bool Apply(uint32_t number, int fd, uint64_t start, uint64_t bytes, std::string *error) const;
    bool Advance(uint32_t disk, uint32_t count, std::string *error);

    const Recording &rec_;
    std::string work_dir_;
    std::vector<Cursor> cursors_;
};

}  // namespace crashstates

#endif
