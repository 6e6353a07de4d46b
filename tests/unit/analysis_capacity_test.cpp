/* Package archive room: need arithmetic, the advice text and the walk over volume paths. */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "capacity.h"
#include "vlibc_list.h"

namespace {

// PackageNeedKiB doubles the size it is given, so 512000 KiB needs 1024000. Results outside the
// int64 range clamp to INT64_MAX or INT64_MIN instead of wrapping.
TEST(AnalysisCapacity, NeedAndRoom)
{
    EXPECT_EQ(PackageNeedKiB(512000), 1024000);
    EXPECT_EQ(PackageNeedKiB(0), 0);
    EXPECT_EQ(PackageNeedKiB(INT64_MAX), INT64_MAX);
    EXPECT_EQ(PackageNeedKiB(INT64_MIN), INT64_MIN);

    // Available bytes are turned into whole KiB by rounding down, and that figure must be strictly
    // greater than the need. So 1024000 KiB against a need of 1024000 fails. A need of zero still
    // requires one whole KiB. A negative need passes even with nothing free. UINT64_MAX bytes is
    // only about 1.8e16 KiB, which is below INT64_MAX, so that case fails.
    const struct {
        uint64_t avail_bytes;
        int64_t need;
        bool suffices;
    } cases[] = {
        {1024000ULL * 1024, 1024000, false},
        {1024001ULL * 1024, 1024000, true},
        {1024001ULL * 1024 - 1, 1024000, false}, /* KiB are rounded down */
        {1024, 0, true},
        {1023, 0, false},
        {0, 0, false},
        {0, -10, true},
        {UINT64_MAX, INT64_MAX, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VolumeRoomSuffices(c.avail_bytes, c.need), c.suffices)
            << c.avail_bytes << " " << c.need;
}

TEST(AnalysisCapacity, Advice)
{
    char buf[256];
    // The MB figure is the need divided by 1024 with integer division, plus one. 1024000 gives
    // 1000 + 1 = 1001.00, and 1023 gives 0 + 1 = 1.00.
    EXPECT_STREQ(CapacityAdvice(1024000, buf, sizeof(buf)),
                 "Insufficient capacity for update. Please make sure the volume has at least "
                 "1001.00 MB available.");
    EXPECT_STREQ(CapacityAdvice(1023, buf, sizeof(buf)),
                 "Insufficient capacity for update. Please make sure the volume has at least "
                 "1.00 MB available.");
    // Even the largest need must leave a string that ends inside the 256-byte buffer.
    CapacityAdvice(INT64_MAX, buf, sizeof(buf));
    EXPECT_LT(strlen(buf), sizeof(buf));
}

// Free bytes per path. operator[] gives 0 for a path that was never set.
std::map<std::string, uint64_t> g_avail;
// Paths in the order ScanVolumes asked about them.
std::vector<std::string> g_asked;

// Given to ScanVolumes as its free-space lookup. It records each query and returns that path's
// byte count.
uint64_t FakeAvail(const char *path)
{
    g_asked.push_back(path);
    return g_avail[path];
}

struct ScanCase {
    const char *name;
    std::vector<std::pair<std::string, uint64_t>> volumes; /* path, KiB available */
    int64_t need;
    VolumeScan outcome;
    // The paths the scan is expected to query, in order.
    std::vector<std::string> asked;
};

TEST(AnalysisCapacity, ScanVolumes)
{
    // Only paths of the form /volume followed by digits are queried, and a subpath such as
    // /volume3/share counts. Names like /volume1a, /volumeUSB1 or /volumeGluster1 are skipped. The
    // scan stops at the first volume with room, and 101 KiB fits a need of 100 while exactly 100
    // does not. With no eligible volume at all, the result is kFits.
    const ScanCase cases[] = {
        {"no volume", {}, 100, VolumeScan::kFits, {}},
        {"external only", {{"/volumeUSB1", 0}, {"/volumeSATA1", 0}}, 100, VolumeScan::kFits, {}},
        {"internal too small", {{"/volume2", 100}}, 100, VolumeScan::kNoRoom, {"/volume2"}},
        {"second has room",
         {{"/volume1", 10}, {"/volume2", 101}, {"/volume3", 500}},
         100,
         VolumeScan::kFits,
         {"/volume1", "/volume2"}},
        {"external skipped",
         {{"/volumeUSB1", 900}, {"/volume1", 50}, {"/volumeX1", 900}},
         100,
         VolumeScan::kNoRoom,
         {"/volume1"}},
        {"odd names external",
         {{"/volume1a", 900}, {"/volumeGluster1", 900}, {"/volume3/share", 5}},
         100,
         VolumeScan::kNoRoom,
         {"/volume3/share"}},
        {"zero need", {{"/volume1", 1}}, 0, VolumeScan::kFits, {"/volume1"}},
    };
    for (const auto &c : cases) {
        StrList *list = VLIBCListAlloc(1024);
        ASSERT_NE(list, nullptr);
        // Both globals are reset so that each case's record starts empty.
        g_avail.clear();
        g_asked.clear();
        for (const auto &[path, kib] : c.volumes) {
            ASSERT_GE(VLIBCListInsert(&list, path.c_str()), 0);
            // The table is in KiB, but FakeAvail must return bytes.
            g_avail[path] = kib * 1024;
        }
        EXPECT_EQ(ScanVolumes(list, c.need, "CheckPackageSize", FakeAvail), c.outcome) << c.name;
        EXPECT_EQ(g_asked, c.asked) << c.name;
        VLIBCListFree(list);
    }
}

}  // namespace
