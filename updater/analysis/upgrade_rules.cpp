/* The upgrade rules that decide on numbers and records already read. */
#include "upgrade_rules.h"

#include <stdio.h>

namespace {

// 10240 KiB, that is 10 MiB, which SystemPartitionNeedKiB adds to the root payload's extract size.
constexpr int64_t kPayloadReserveKiB = 10240;
constexpr int64_t kGrowablePartitionKiB = 361431;
constexpr unsigned long long kGrowablePartition3Start = 1333331;
constexpr long long kGrowablePartition1Sectors[] = {530082, 273042};

const char kIncompatibleHeading[] =
    "<span style=\"color:red\">The following installed packages are not supported in Orvix 6.0. "
    "You must uninstall/disable the packages below before upgrading to Orvix 6.0.</span>"
    "<br><br>";
/* Room the joined names get after the heading. */
constexpr int kIncompatibleNamesSize = 848;
// Ties the header's buffer size to the heading, including its terminator, plus the names' room, so
// changing either one fails to compile instead of cutting the message.
static_assert(kIncompatibleMessageSize == sizeof(kIncompatibleHeading) + kIncompatibleNamesSize);

/* Intermediate releases by the installed version code, oldest first. */
const struct {
    int32_t max_version_code;
    const char *release;
    const char *sentence;
} kIntermediateReleases[] = {
    {200, "2.1", "Please upgrade to Orvix 2.1 first."},
    {402, "4.3", "Please upgrade to Orvix 4.3 first."},
    {499, "5.0", "Please upgrade to Orvix 5.0 first."},
    {INT32_MAX, "5.2-5565", "Please upgrade to Orvix 5.2-5565 first."},
};

size_t IntermediateIndex(int32_t version_code)
{
    size_t i = 0;
    while (version_code > kIntermediateReleases[i].max_version_code) ++i;
    return i;
}

}  // namespace

const char *IntermediateRelease(int32_t version_code)
{
    return kIntermediateReleases[IntermediateIndex(version_code)].release;
}

const char *IntermediateReleaseSentence(int32_t version_code)
{
    return kIntermediateReleases[IntermediateIndex(version_code)].sentence;
}

bool BuildOrderAllows(int32_t sys_build, int32_t patch_build, bool allow_equal)
{
    // Example: installed 7000 and patch 7000 pass only with allow_equal; patch 6999 never passes.
    return allow_equal ? patch_build >= sys_build : patch_build > sys_build;
}

bool PartitionIsGrowable(unsigned long long partition3_start, long long partition1_sectors)
{
    // Both parts must hold: partition 3 starts strictly after the bound, and partition 1's sector
    // count equals one of the listed values exactly.
    if (partition3_start <= kGrowablePartition3Start) return false;
    for (long long sectors : kGrowablePartition1Sectors)
        if (partition1_sectors == sectors) return true;
    return false;
}

int64_t SystemPartitionKiB(long long partition1_sectors, bool growable)
{
    // Without growth the size is half the sector count, two sectors per KiB, so 1000000 sectors
    // give 500000 KiB.
    return growable ? kGrowablePartitionKiB : partition1_sectors / 2;
}

int64_t SystemPartitionNeedKiB(int64_t extract_size)
{
    // Saturates instead of overflowing. Example: 200000 gives 210240.
    if (extract_size > INT64_MAX - kPayloadReserveKiB) return INT64_MAX;
    return extract_size + kPayloadReserveKiB;
}

int IncompatiblePackageMessage(const StrList *names, char *buf, size_t size)
{
    if (!buf || size == 0) return -1;
    buf[0] = '\0';
    char joined[kIncompatibleNamesSize];
    // Null names give an empty name list and a result of -1.
    int rc = names ? VLIBCListDumpToStr(names, "<br>", joined, sizeof(joined)) : -1;
    if (!names) joined[0] = '\0';
    /* A failed join keeps the names that fitted. */
    snprintf(buf, size, "%s%s", kIncompatibleHeading, joined);
    return rc < 0 ? -1 : 0;
}

unsigned long long GrowablePartition3Start(void)
{
    return kGrowablePartition3Start;
}
