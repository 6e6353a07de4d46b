/* The partition line that "/sbin/sfdisk -l -uS -N<n> /dev/<disk>" prints first. */
#ifndef VEXA_PARTITION_LINE_H
#define VEXA_PARTITION_LINE_H

#include <string_view>

namespace vexa {

struct PartitionLine {
    long long sectors;        /* length in 512-byte sectors */
    unsigned long long start; /* first sector */
    int id;                   /* partition type id */
};

/* Fields separated by tabs and spaces: device, start, end, sectors, id (hexadecimal), then
 * the type name. Start and sectors must be decimal numbers and the id a hexadecimal one; the
 * id must be followed by a tab or a space. False for any other line. */
bool ParsePartitionLine(std::string_view line, PartitionLine *out);

}  // namespace vexa

#endif
