/* Upgrade rules on numbers already read: upgrade path, build order, growable partition,
 * partition arithmetic and the incompatible-package message. */
#include <gtest/gtest.h>

#include <string>

#include "upgrade_rules.h"
#include "vlibc_list.h"

namespace {

TEST(AnalysisRules, IntermediateRelease)
{
    const struct {
        int32_t code;
        const char *release;
        const char *sentence;
    } cases[] = {
        {-5, "2.1", "Please upgrade to Orvix 2.1 first."},
        {200, "2.1", "Please upgrade to Orvix 2.1 first."},
        {201, "4.3", "Please upgrade to Orvix 4.3 first."},
        {402, "4.3", "Please upgrade to Orvix 4.3 first."},
        {403, "5.0", "Please upgrade to Orvix 5.0 first."},
        {499, "5.0", "Please upgrade to Orvix 5.0 first."},
        {500, "5.2-5565", "Please upgrade to Orvix 5.2-5565 first."},
        {502, "5.2-5565", "Please upgrade to Orvix 5.2-5565 first."},
        {INT32_MAX, "5.2-5565", "Please upgrade to Orvix 5.2-5565 first."},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(IntermediateRelease(c.code), c.release) << c.code;
        EXPECT_STREQ(IntermediateReleaseSentence(c.code), c.sentence) << c.code;
    }
}

TEST(AnalysisRules, BuildOrder)
{
    EXPECT_TRUE(BuildOrderAllows(7000, 7001, false));
    EXPECT_FALSE(BuildOrderAllows(7000, 7000, false));
    EXPECT_TRUE(BuildOrderAllows(7000, 7000, true));
    EXPECT_FALSE(BuildOrderAllows(7000, 6999, true));
}

TEST(AnalysisRules, GrowablePartition)
{
    const struct {
        unsigned long long p3_start;
        long long p1_sectors;
        bool growable;
    } cases[] = {
        {1333332, 530082, true},  {1333332, 273042, true}, {1333331, 530082, false},
        {1333332, 530081, false}, {9999999, 273042, true}, {0, 530082, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PartitionIsGrowable(c.p3_start, c.p1_sectors), c.growable)
            << c.p3_start << " " << c.p1_sectors;
    // With false, the sector count is halved and rounded down, so 5 gives 2. With true, the same
    // 530082 sectors give 361431.
    EXPECT_EQ(SystemPartitionKiB(530082, true), 361431);
    EXPECT_EQ(SystemPartitionKiB(530082, false), 265041);
    EXPECT_EQ(SystemPartitionKiB(5, false), 2);
}

TEST(AnalysisRules, SystemPartitionNeed)
{
    // 10240 is added to the size, and the sum clamps at INT64_MAX instead of overflowing.
    EXPECT_EQ(SystemPartitionNeedKiB(0), 10240);
    EXPECT_EQ(SystemPartitionNeedKiB(400000), 410240);
    EXPECT_EQ(SystemPartitionNeedKiB(INT64_MAX), INT64_MAX);
    EXPECT_EQ(SystemPartitionNeedKiB(INT64_MAX - 10240), INT64_MAX);
}

// The fixed heading that both message tests expect in front of the package names.
const char kHeading[] =
    "<span style=\"color:red\">The following installed packages are not supported in Orvix 6.0. "
    "You must uninstall/disable the packages below before upgrading to Orvix 6.0.</span>"
    "<br><br>";

TEST(AnalysisRules, IncompatiblePackageMessage)
{
    StrList *list = VLIBCListAlloc(512);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(VLIBCListInsert(&list, "iDrive"), 0);
    ASSERT_GE(VLIBCListInsert(&list, "Asterisk"), 0);
    char buf[2048];
    // Names follow the heading in insertion order, joined by <br>, and the return value is 0 when
    // everything fits.
    EXPECT_EQ(IncompatiblePackageMessage(list, buf, sizeof(buf)), 0);
    EXPECT_EQ(std::string(buf), std::string(kHeading) + "iDrive<br>Asterisk");
    VLIBCListFree(list);
}

TEST(AnalysisRules, IncompatiblePackageMessageKeepsNamesThatFit)
{
    StrList *list = VLIBCListAlloc(4096);
    ASSERT_NE(list, nullptr);
    std::string name(400, 'n');
    for (int i = 0; i < 3; ++i) ASSERT_GE(VLIBCListInsert(&list, name.c_str()), 0);
    char buf[2048];
    EXPECT_EQ(IncompatiblePackageMessage(list, buf, sizeof(buf)), -1);
    /* Two names and one separator fit in the names' room, the third does not. */
    EXPECT_EQ(std::string(buf), std::string(kHeading) + name + "<br>" + name);
    VLIBCListFree(list);

    char tiny[8];
    // A null list still writes as much of the heading as fits, here 7 characters plus the
    // terminator, and returns -1.
    EXPECT_EQ(IncompatiblePackageMessage(nullptr, tiny, sizeof(tiny)), -1);
    EXPECT_EQ(std::string(tiny), std::string(kHeading).substr(0, 7));
}

}  // namespace
