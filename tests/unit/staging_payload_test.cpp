#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

#include "payload_steps.h"
#include "raii.h"
#include "root_decompression.h"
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

/* The decompressing child reads "hda1.tgz" of the patch folder: here a FIFO that this test
 * holds open and never writes, so the child runs until it is ended. */
class DecompressionVolume : public StagingVolume {
protected:
    void SetUp() override
    {
        StagingVolume::SetUp();
        snprintf(g_run_options.patch_dir, sizeof(g_run_options.patch_dir), "%s", dir_.Path("patch").c_str());
        mkdir(g_run_options.patch_dir, 0755);
        const std::string source = std::string(g_run_options.patch_dir) + "/hda1.tgz";
        ASSERT_EQ(0, mkfifo(source.c_str(), 0600));
        source_.reset(open(source.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(source_);
    }
    std::string Partial() const { return Vol(kStagedTarPartial); }
    bool Exists(const std::string &path) const
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    vexa::UniqueFd source_;
};

TEST_F(DecompressionVolume, EveryWayOutEndsTheChildAndRemovesItsFile)
{
    {
        RootDecompression d;
        ASSERT_TRUE(d.Start(true));
        EXPECT_TRUE(d.Started());
        EXPECT_TRUE(Exists(Partial()));
        EXPECT_FALSE(Exists(Vol(kStagedTar)));
        d.Stop();  // returns only once the child is reaped
        EXPECT_FALSE(d.Started());
        EXPECT_FALSE(Exists(Partial()));
        d.Stop();
    }
    {
        RootDecompression d;
        ASSERT_TRUE(d.Start(true));
        ASSERT_TRUE(d.Start(true));  // one child: a second start changes nothing
    }
    EXPECT_FALSE(Exists(Partial()));
}

TEST_F(DecompressionVolume, TheFileIsMadeAnewWhateverLiesAtItsName)
{
    const std::string victim = dir_.Path("victim");
    WriteFile(victim, "untouched");
    struct Case {
        const char *what;
        std::function<void()> plant;
    } cases[] = {
        {"a link", [&] { ASSERT_EQ(0, symlink(victim.c_str(), Partial().c_str())); }},
        {"a folder", [&] {
             ASSERT_EQ(0, mkdir(Partial().c_str(), 0755));
             WriteFile(Partial() + "/x", "x");
         }},
        {"a partial archive of a killed run", [&] { WriteFile(Partial(), "partial"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        {
            RootDecompression d;
            ASSERT_TRUE(d.Start(true));
            struct stat st;
            ASSERT_EQ(0, lstat(Partial().c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(0, st.st_size);
        }
        EXPECT_EQ("untouched", ReadFile(victim));
        // What a dead run left, removed by the next.
        c.plant();
        UPDTRemovePartialArchive();
        EXPECT_FALSE(Exists(Partial()));
        EXPECT_EQ("untouched", ReadFile(victim));
    }
}

/* A run that is killed takes its decompressor with it. The killed starter's child becomes this
 * process's own (a subreaper), so its end can be seen. */
TEST_F(DecompressionVolume, TheChildDiesWithTheProcessThatStartedIt)
{
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    vexa::ScopeGuard no_reaper([] { prctl(PR_SET_CHILD_SUBREAPER, 0); });
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        close(ready[0]);
        RootDecompression d;
        const char started = d.Start(true) ? 'y' : 'n';
        if (write(ready[1], &started, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char started = 0;
    EXPECT_EQ(1, read(ready[0], &started, 1));
    close(ready[0]);
    EXPECT_EQ('y', started);
    ASSERT_EQ(0, kill(starter, SIGKILL));
    int status = 0;
    ASSERT_EQ(starter, waitpid(starter, &status, 0));

    // The orphaned decompressor: ended by SIGKILL, not still reading its source; or, when the
    // starter died before the child asked to die with it, ended by the child itself at once.
    const time_t deadline = time(nullptr) + 20;
    pid_t orphan = 0;
    while (orphan == 0 && time(nullptr) < deadline) {
        orphan = waitpid(-1, &status, WNOHANG);
        if (orphan == 0) usleep(10000);
    }
    ASSERT_GT(orphan, 0) << "the decompressor outlived the process that started it";
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 1))
        << status;
    EXPECT_TRUE(Exists(Partial()));  // the next run removes it
}

}  // namespace
