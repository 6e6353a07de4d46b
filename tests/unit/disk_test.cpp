/*
 * Checks the partition-line parser and the argument checks of two disk queries. A table of lines
 * is fed to vexa::ParsePartitionLine. Good lines must give sectors, start and a hexadecimal id,
 * and bad ones must return false and leave the output untouched. A second test drives the parser
 * with a megabyte-long type name and with embedded NUL bytes. The two disk queries are only called
 * with bad arguments, each expected to return -1 and record ERR_BAD_PARAMETER.
 */
#include <gtest/gtest.h>

#include <string>

#include "partition_line.h"
#include "vexa_disk.h"
#include "vlibc_error.h"

namespace {

// One parser input with its expected verdict; sectors, start and id are compared only when ok is
// true.
struct LineCase {
    const char *line;
    bool ok;
    long long sectors;
    unsigned long long start;
    int id;
};

TEST(PartitionLine, FieldsAndCutShortLines)
{
    // The fourth row puts the start and the sector count past 32 bits (sectors 4294967296), so
    // both fields must be parsed at full width. The id field is read as hexadecimal, so "83" gives
    // 0x83 and "fd" gives 0xfd.
    const LineCase cases[] = {
        {"/dev/sda1 63 999 937 83 Linux\n", true, 937, 63, 0x83},
        {"/dev/sda1\t63\t999\t937\t83\tLinux", true, 937, 63, 0x83},
        {"/dev/sda1   2048  4982527  4980480  fd  Linux raid autodetect\n", true, 4980480, 2048,
         0xfd},
        {"  /dev/sda3 9000000000 9 4294967296 0 x", true, 4294967296LL, 9000000000ULL, 0},
        {"/dev/sda1 63 999 937 83 ", true, 937, 63, 0x83},
        // The id must be followed by the type name's separator.
        {"/dev/sda1 63 999 937 83\n", false, 0, 0, 0},
        {"/dev/sda1 63 999 937 83", false, 0, 0, 0},
        {"/dev/sda1 63 999 937", false, 0, 0, 0},
        {"/dev/sda1 63", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"\n", false, 0, 0, 0},
        // Not numeric, signs, trailing letters, a hexadecimal start.
        {"/dev/sda1 abc 999 937 83 Linux", false, 0, 0, 0},
        {"/dev/sda1 63 999 93x7 83 Linux", false, 0, 0, 0},
        {"/dev/sda1 -63 999 937 83 Linux", false, 0, 0, 0},
        {"/dev/sda1 63 999 -937 83 Linux", false, 0, 0, 0},
        {"/dev/sda1 0x3f 999 937 83 Linux", false, 0, 0, 0},
        {"/dev/sda1 63 999 937 8g Linux", false, 0, 0, 0},
        {"/dev/sda1 63 999 99999999999999999999 83 Linux", false, 0, 0, 0},
        {"/dev/sda1 63 999 937 fffffffffff Linux", false, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Sentinel values: a failed parse must leave sectors at -7, which the else branch checks.
        vexa::PartitionLine out{-7, 7, 7};
        EXPECT_EQ(c.ok, vexa::ParsePartitionLine(c.line, &out)) << c.line;
        if (c.ok) {
            EXPECT_EQ(c.sectors, out.sectors) << c.line;
            EXPECT_EQ(c.start, out.start) << c.line;
            EXPECT_EQ(c.id, out.id) << c.line;
        } else {
            EXPECT_EQ(-7, out.sectors) << "left untouched: " << c.line;
        }
    }
}

TEST(PartitionLine, LongLineWithNulBytes)
{
    std::string line = "/dev/sda1 63 999 937 83 ";
    line += std::string(1 << 20, 'L');
    // Index 30 lies inside the run of 'L's after the 24-character prefix, so the NUL cuts only the
    // type name and the numbers still parse.
    line[30] = '\0';
    vexa::PartitionLine out{};
    ASSERT_TRUE(vexa::ParsePartitionLine(line, &out));
    EXPECT_EQ(937, out.sectors);
    // Here the NUL sits right after "63", and the explicit length 26 keeps it inside the string.
    // The parse must stop there and find too few fields.
    EXPECT_FALSE(vexa::ParsePartitionLine(std::string("/dev/sda1 63\0 999 937 83 x", 26), &out));
}

TEST(DiskPartitionGet, BadArguments)
{
    unsigned long long start = 0;
    int id = 0;
    // A count of zero or below is rejected, just like a null name or a null output pointer.
    EXPECT_EQ(-1, VEXADiskPartitionGet(0, "sda", &start, &id));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(-1, VEXADiskPartitionGet(-1, "sda", &start, &id));
    EXPECT_EQ(-1, VEXADiskPartitionGet(1, nullptr, &start, &id));
    EXPECT_EQ(-1, VEXADiskPartitionGet(1, "sda", nullptr, &id));
    EXPECT_EQ(-1, VEXADiskPartitionGet(1, "sda", &start, nullptr));
}

TEST(DiskSysDevicePathGet, BadArguments)
{
    char buf[32];
    EXPECT_EQ(-1, VEXADiskSysDevicePathGet(nullptr, sizeof(buf)));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(-1, VEXADiskSysDevicePathGet(buf, 0));
}

}  // namespace
