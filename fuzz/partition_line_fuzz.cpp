/* The partition line of the disk query ("/sbin/sfdisk -l -uS -N<n>" output): a fuzzed line.
 * A line taken is one whose numbers are sound, and the numbers it gave, written back in the
 * same layout, read the same again. */
#include <inttypes.h>
#include <stdio.h>

#include <string_view>

#include "fuzz_support.h"
#include "partition_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view line(reinterpret_cast<const char *>(data), size);
    vexa::PartitionLine parsed{-5, 7, -9};
    if (!vexa::ParsePartitionLine(line, &parsed)) {
        // A refused line leaves the caller's record alone.
        FUZZ_CHECK(parsed.sectors == -5 && parsed.start == 7 && parsed.id == -9);
        return 0;
    }
    FUZZ_CHECK(parsed.sectors >= 0 && parsed.id >= 0);

    char again[128];
    int n = snprintf(again, sizeof again, "/dev/sda1 %llu 0 %lld %x Linux", parsed.start,
                     parsed.sectors, static_cast<unsigned>(parsed.id));
    FUZZ_CHECK(n > 0 && static_cast<size_t>(n) < sizeof again);
    vexa::PartitionLine reread{};
    FUZZ_CHECK(vexa::ParsePartitionLine(again, &reread));
    FUZZ_CHECK(reread.start == parsed.start && reread.sectors == parsed.sectors && reread.id == parsed.id);
    return 0;
}
