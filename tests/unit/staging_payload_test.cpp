#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "payload_steps.h"
#include "run_state.h"
#include "staging.h"
#include "temp_dir.h"
#include "vexa_checksum.h"

namespace {

using vexa::test::ReadFile;
using vexa::test::TempDir;
using vexa::test::WriteFile;

TEST(StagingProgress, ShareOfTheExpectedSizeTimesSevenTenths)
{
    struct Case {
        long long bytes;
        int64_t extract_kib;
        int value;
    } cases[] = {
        {50000LL * 1024, 100000, 35},
        {0, 100000, 0},
        {1023, 1, 0},              // whole KiB only
        {1000LL * 1024, 1000, 70},
        {3000LL * 1024, 1000, 210}, // more than announced: the writer caps it
        {50000LL * 1024, 0, 0},     // no expected size: no division
        {50000LL * 1024, -5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value, UPDTDecompressProgress(c.bytes, c.extract_kib)) << c.bytes << "/" << c.extract_kib;
}

class StagingVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = g_run_options;
        snprintf(g_run_options.volume, sizeof(g_run_options.volume), "%s", dir_.Path("v").c_str());
        ASSERT_LT(dir_.Path("v").size(), sizeof(g_run_options.volume)) << "temporary folder too deep";
        mkdir(g_run_options.volume, 0755);
    }
    void TearDown() override { g_run_options = saved_; }
    std::string Vol(const std::string &name) const { return std::string(g_run_options.volume) + "/" + name; }

    TempDir dir_;
    RunOptions saved_{};
};

TEST_F(StagingVolume, DecompressOnlyWithRoomOrWhenForced)
{
    PatchVersionInfo info{};
    EXPECT_FALSE(UPDTPayloadShouldDecompress(info, false));  // sizes add up to 0
    EXPECT_TRUE(UPDTPayloadShouldDecompress(info, true));
    info.extract_size = 1;
    EXPECT_TRUE(UPDTPayloadShouldDecompress(info, false));
    info.package_extract_size = INT64_MAX / 4;
    EXPECT_FALSE(UPDTPayloadShouldDecompress(info, false));
}

TEST_F(StagingVolume, ChecksumListIsOneLineTheLibraryAccepts)
{
    const std::string tar = Vol("VexaUpgrade.tar");
    WriteFile(tar, std::string(5000, 'r') + "root archive");
    WriteFile(Vol("checksum.vexa"), "1 2 VexaUpgrade.tar 3 4\n");  // an earlier run's
    ASSERT_TRUE(UPDTWriteStagedChecksum(tar.c_str()));

    const std::string list = ReadFile(Vol("checksum.vexa"));
    uint32_t crc = 0;
    uint64_t size = 0;
    ASSERT_EQ(0, VEXAChecksumFileCrc(tar.c_str(), &crc, &size));
    const std::string head = std::to_string(crc) + " " + std::to_string(size) + " VexaUpgrade.tar ";
    EXPECT_EQ(head, list.substr(0, head.size())) << list;
    EXPECT_EQ(1, std::count(list.begin(), list.end(), '\n'));
    EXPECT_EQ(0, VEXAChecksumVerify(g_run_options.volume, 0));

    // No archive: no list is claimed, and the old one is not touched.
    EXPECT_FALSE(UPDTWriteStagedChecksum(Vol("VexaUpgrade.tar.gz").c_str()));
    EXPECT_EQ(list, ReadFile(Vol("checksum.vexa")));
}

TEST_F(StagingVolume, RemovalTakesTheStagedItemsAndKeepsTheList)
{
    for (const char *name : {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradeIndexdb.txz",
                             "VexaUpgradeVexahdpackImg.txz", "checksum.vexa", "other"})
        WriteFile(Vol(name), name);
    mkdir(Vol("VexaUpgradePackages").c_str(), 0755);
    WriteFile(Vol("VexaUpgradePackages/a.spk"), "a");

    UPDTRemoveStaged();
    struct stat st;
    for (const char *gone : {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradeIndexdb.txz",
                             "VexaUpgradeVexahdpackImg.txz", "VexaUpgradePackages"})
        EXPECT_NE(0, lstat(Vol(gone).c_str(), &st)) << gone;
    EXPECT_EQ("checksum.vexa", ReadFile(Vol("checksum.vexa")));
    EXPECT_EQ("other", ReadFile(Vol("other")));
}

}  // namespace
