// VEXAChecksumSample: the fixed answers by file type, the offset rules and the move back
// near the end of a file.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "temp_dir.h"
#include "vexa_checksum.h"

namespace {

using vexa::test::TempDir;
using vexa::test::WriteFile;

// Holds the input and output of one call: offset goes in as the stored key and comes back as the
// offset actually read; sample and size start at -1 so a field left unwritten shows.
struct Sampled {
    int rc;
    long offset, sample, size;
};

Sampled Sample(const std::string &path, long offset)
{
    Sampled s{0, offset, -1, -1};
    s.rc = VEXAChecksumSample(path.c_str(), &s.offset, &s.sample, &s.size);
    return s;
}

TEST(ChecksumSample, TwoByteFileForEveryStoredKey)
{
    TempDir dir;
    const std::string path = dir.Path("two");
    WriteFile(path, std::string("\x10\xF0", 2));
    struct Case {
        long key;
        int rc;
    } cases[] = {{0, VEXA_CKSUM_ERR_OFFSET}, {1, VEXA_CKSUM_ERR_OFFSET}, {2, 0}, {3, 0}, {4, 0},
                 {5, 0}, {6, 0}, {7, VEXA_CKSUM_ERR_SHORT_READ}, {8, VEXA_CKSUM_ERR_SHORT_READ}};
    // Keys 0 and 1 are below the size 2 and are refused; keys 2 to 6 all read from offset 0 and
    // sum both bytes, 0x10 + 0xF0 = 256; keys 7 and 8 come up short.
    for (const Case &c : cases) {
        const Sampled s = Sample(path, c.key);
        ASSERT_EQ(s.rc, c.rc) << "key " << c.key;
        if (c.rc == 0) {
            EXPECT_EQ(s.offset, 0) << "key " << c.key;
            EXPECT_EQ(s.sample, 0x10 + 0xF0) << "key " << c.key;
            EXPECT_EQ(s.size, 2);
        }
    }
}

TEST(ChecksumSample, OffsetsNearTheEndMoveBack)
{
    TempDir dir;
    const std::string path = dir.Path("digits");
    WriteFile(path, "0123456789");  // byte k holds '0' + k
    // Sum of the four bytes from at: 4 * '0' + 4 * at + 0 + 1 + 2 + 3, so at 3 gives 192 + 12 + 6
    // = 210.
    auto sum4 = [](long at) { return 4 * '0' + 4 * at + 6; };
    struct Case {
        long offset, moved;
    } cases[] = {{0, 0}, {2, 2}, {6, 6}, {7, 3}, {8, 4}, {9, 5}, {3, 3}};
    for (const Case &c : cases) {
        const Sampled s = Sample(path, 10 + c.offset);
        ASSERT_EQ(s.rc, 0) << "offset " << c.offset;
        EXPECT_EQ(s.offset, c.moved) << "offset " << c.offset;
        EXPECT_EQ(s.sample, sum4(c.moved)) << "offset " << c.offset;
        EXPECT_EQ(s.size, 10);
    }
    // Past the end even after the move back: the read comes up short.
    EXPECT_EQ(Sample(path, 10 + 12).rc, VEXA_CKSUM_ERR_SHORT_READ);
    // A short file: small offsets go to size - 4.
    WriteFile(path, "01234");
    // Key 7 on a 5-byte file is offset 2, which lands at 1, the last start where four bytes fit.
    const Sampled s = Sample(path, 5 + 2);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.offset, 1);
    EXPECT_EQ(s.sample, sum4(1));
}

TEST(ChecksumSample, NewSampleIsReproducedFromItsStoredKey)
{
    TempDir dir;
    const std::string path = dir.Path("data");
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 + 7);
    WriteFile(path, data);
    for (int i = 0; i < 50; ++i) {
        const Sampled fresh = Sample(path, -1);
        ASSERT_EQ(fresh.rc, 0);
        ASSERT_GE(fresh.offset, 0);
        // 4996 is size - 4, the last start at which four bytes fit in 5000.
        ASSERT_LE(fresh.offset, 4996);
        // Passing size + offset as the key, as a list writer stores it, must give back the same
        // offset and sample.
        const Sampled again = Sample(path, fresh.size + fresh.offset);
        ASSERT_EQ(again.rc, 0);
        EXPECT_EQ(again.sample, fresh.sample);
        EXPECT_EQ(again.offset, fresh.offset);
    }
}

TEST(ChecksumSample, EmptyFilesGive2767WhateverTheKey)
{
    TempDir dir;
    const std::string path = dir.Path("empty");
    WriteFile(path, "");
    // Negative, zero, small and large keys all give the same fixed sample with offset 0.
    for (long key : {-1L, 0L, 5L, 123456789L}) {
        const Sampled s = Sample(path, key);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.sample, 2767);
        EXPECT_EQ(s.offset, 0);
        EXPECT_EQ(s.size, 0);
    }
}

TEST(ChecksumSample, SymbolicLinksAreNotFollowed)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", dir.Path("to_dir").c_str()), 0);        // length 3
    ASSERT_EQ(symlink("nowhere/at/all", dir.Path("dangling").c_str()), 0);  // length 14
    // Key 43 on a link of length 3 is offset 40: it is not moved back and not read short, and the
    // sample equals the offset instead of a byte sum.
    Sampled s = Sample(dir.Path("to_dir"), 3 + 40);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.size, 3);
    EXPECT_EQ(s.offset, 40);
    EXPECT_EQ(s.sample, 40);
    s = Sample(dir.Path("dangling"), 14);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.sample, 0);
    // As with files, a key below the link's length is refused.
    EXPECT_EQ(Sample(dir.Path("dangling"), 13).rc, VEXA_CKSUM_ERR_OFFSET);
    s = Sample(dir.Path("dangling"), -1);
    ASSERT_EQ(s.rc, 0);
    EXPECT_LT(s.offset, 14);
    EXPECT_EQ(s.sample, s.offset);
}

TEST(ChecksumSample, FifoIsNeverOpened)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    // Opening a FIFO that has no writer would block, so the answer comes from its type alone: size
    // 0 with a fixed offset and sample, whatever the key.
    const Sampled s = Sample(dir.Path("fifo"), 9999);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.offset, 51);
    EXPECT_EQ(s.sample, 1824);
}

TEST(ChecksumSample, DevicesHaveFixedSamples)
{
    TempDir dir;
    const std::string chr = dir.Path("chr"), blk = dir.Path("blk");
    // mknod needs privilege, so the test skips where it fails.
    if (mknod(chr.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0 ||
        mknod(blk.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0)
        GTEST_SKIP() << "mknod not permitted here: " << strerror(errno);
    // Character and block devices each get their own fixed offset and sample, for key -1 as for
    // key 0.
    Sampled s = Sample(chr, -1);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.offset, 130);
    EXPECT_EQ(s.sample, 1814);
    s = Sample(blk, 0);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.offset, 117);
    EXPECT_EQ(s.sample, 2552);
}

TEST(ChecksumSample, DirectoriesCannotBeSampled)
{
    TempDir dir;
    struct stat st;
    ASSERT_EQ(lstat(dir.path().c_str(), &st), 0);
    const Sampled s = Sample(dir.path(), st.st_size);
    // A directory whose lstat size is 0 gets the empty-file sample; otherwise reading it comes up
    // short.
    if (st.st_size == 0)
        EXPECT_EQ(s.sample, 2767);
    else
        EXPECT_EQ(s.rc, VEXA_CKSUM_ERR_SHORT_READ);
}

TEST(ChecksumSample, BadArguments)
{
    TempDir dir;
    long offset = 0, sample = 0, size = 0;
    EXPECT_EQ(VEXAChecksumSample(dir.Path("missing").c_str(), &offset, &sample, &size),
              VEXA_CKSUM_ERR_STAT);
    EXPECT_EQ(VEXAChecksumSample(nullptr, &offset, &sample, &size), VEXA_CKSUM_ERR_STAT);
    EXPECT_EQ(VEXAChecksumSample("", &offset, &sample, &size), VEXA_CKSUM_ERR_STAT);
    // With a usable path, each null output pointer gives the same code.
    EXPECT_EQ(VEXAChecksumSample(dir.path().c_str(), nullptr, &sample, &size), 0x0D00);
    EXPECT_EQ(VEXAChecksumSample(dir.path().c_str(), &offset, nullptr, &size), 0x0D00);
    EXPECT_EQ(VEXAChecksumSample(dir.path().c_str(), &offset, &sample, nullptr), 0x0D00);
}

}  // namespace
