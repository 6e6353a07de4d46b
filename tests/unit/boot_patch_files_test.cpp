/*
 * Tests VEXASystemPatchFileGet, which copies into fixed-size name slots the names of a patch
 * folder's regular files, leaving out some known file names. The caller gives the buffer's size in
 * bytes, and the call reports how many slots it filled. The results are 0 on success, -1 for a bad
 * argument, -5 when the folder cannot be opened and -7 when the names do not fit. Each failure
 * also sets an error code read through VLIBCErrGet. Slots filled before running out stay valid,
 * and no byte past the given size is written.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vexa_boot.h"
#include "vlibc_error.h"

namespace {

using vexa::test::TempDir;
using vexa::test::WriteFile;

constexpr size_t kSlot = VEXA_PATCH_FILE_NAME_SIZE;
using Slot = char[kSlot];

/* The names of the first count slots, in their order. */
std::vector<std::string> Names(const Slot *names, int count)
{
    std::vector<std::string> v;
    // strnlen keeps each read inside its slot even if a slot has no terminator.
    for (int i = 0; i < count; ++i) v.emplace_back(names[i], strnlen(names[i], kSlot));
    return v;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    // Directory order is not fixed, so names are compared sorted.
    std::sort(v.begin(), v.end());
    return v;
}

TEST(SystemPatchFileGet, ListsThePatchsOwnRegularFilesOnly)
{
    TempDir dir;
    for (const char *name : {"upd@te", "VERSION", "zImage", "rd.gz", "hda1.tgz", "indexdb.txz",
                             "vexahdpack_img.txz", "checksum.vexa", "RedBoot.msys", "HDA1.TGZ", "hda1.tgz.bak"})
        WriteFile(dir.Path(name), "x");
    ASSERT_EQ(0, mkdir(dir.Path("texts").c_str(), 0755));
    ASSERT_EQ(0, symlink(dir.Path("VERSION").c_str(), dir.Path("link").c_str()));
    ASSERT_EQ(0, mkfifo(dir.Path("fifo").c_str(), 0600));

    Slot names[32];
    int count = -1;
    ASSERT_EQ(0, VEXASystemPatchFileGet(dir.path().c_str(), names, sizeof names, &count));
    // The left-out names are matched exactly: "HDA1.TGZ" and "hda1.tgz.bak" stay, while "hda1.tgz"
    // is dropped. The folder, the link and the fifo are not regular files and are not listed.
    EXPECT_EQ((std::vector<std::string>{"HDA1.TGZ", "VERSION", "hda1.tgz.bak", "rd.gz", "upd@te", "zImage"}),
              Sorted(Names(names, count)));
}

TEST(SystemPatchFileGet, MissingArgumentsAndUnopenableFolders)
{
    TempDir dir;
    WriteFile(dir.Path("file"), "x");
    Slot names[4];
    int count = -1;
    const std::string d = dir.path(), file = dir.Path("file"), missing = dir.Path("missing");
    const struct {
        const char *name;
        const char *dir;
        Slot *names;
        size_t size;
        int *count;
        int result;
        uint32_t code;
    } cases[] = {
        {"no folder", nullptr, names, sizeof names, &count, -1, ERR_BAD_PARAMETER},
        {"no slots", d.c_str(), nullptr, sizeof names, &count, -1, ERR_BAD_PARAMETER},
        {"no room", d.c_str(), names, 0, &count, -1, ERR_BAD_PARAMETER},
        {"no count", d.c_str(), names, sizeof names, nullptr, -1, ERR_BAD_PARAMETER},
        {"missing folder", missing.c_str(), names, sizeof names, &count, -5, ERR_OPEN_FAILED},
        {"a file, not a folder", file.c_str(), names, sizeof names, &count, -5, ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the error code, so the value read afterwards comes from this call.
        VLIBCErrSet(0, nullptr, 0);
        count = -1;
        EXPECT_EQ(c.result, VEXASystemPatchFileGet(c.dir, c.names, c.size, c.count));
        EXPECT_EQ(c.code, VLIBCErrGet());
        // After an open failure the count is set to 0. After a bad argument the count is not
        // checked.
        if (c.result == -5) {
            EXPECT_EQ(0, count);
        }
    }
}

/* Five long names: a slot stored out of bounds would reach well past a short buffer's end. */
TEST(SystemPatchFileGet, RunningOutOfSlotsKeepsTheNamesFoundSoFar)
{
    TempDir dir;
    for (char c = 'a'; c <= 'e'; ++c) WriteFile(dir.Path(std::string(50, c)), "x");
    Slot all[8];
    int total = 0;
    ASSERT_EQ(0, VEXASystemPatchFileGet(dir.path().c_str(), all, sizeof all, &total));
    ASSERT_EQ(5, total);
    // The order of this full listing is the order each shorter buffer is expected to repeat.
    const std::vector<std::string> in_order = Names(all, total);

    const struct {
        size_t size;
        int result, count;
    } cases[] = {
        {5 * kSlot, 0, 5},
        {5 * kSlot - 1, -7, 4},
        {2 * kSlot, -7, 2},
        {100, -7, 1},  /* room for one slot and a part of the next */
        {kSlot - 1, -7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        /* Slots over the whole buffer; the bytes past size must stay as they were. */
        std::vector<char> buffer(8 * kSlot, '#');
        Slot *names = reinterpret_cast<Slot *>(buffer.data());
        int count = -1;
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(c.result, VEXASystemPatchFileGet(dir.path().c_str(), names, c.size, &count));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(std::vector<std::string>(in_order.begin(), in_order.begin() + c.count), Names(names, count));
        // Every byte from the given size on must still be '#', so not even part of the last slot
        // is written.
        EXPECT_EQ(std::string(buffer.size() - c.size, '#'), std::string(buffer.begin() + c.size, buffer.end()));
        if (c.result == -7) {
            EXPECT_EQ(ERR_BUF_TOO_SMALL, VLIBCErrGet());
        }
    }
}

/* A name must fit its slot with its terminator; a longer one refuses the listing, since a cut
 * name would not exist and a skipped one would be missing from the recovery copy. */
TEST(SystemPatchFileGet, NameLongerThanASlotRefusesTheListing)
{
    const struct {
        size_t length;
        int result, count;
    } cases[] = {
        {kSlot - 1, 0, 1},
        {kSlot, -7, 0},
        {255, -7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        TempDir dir;
        const std::string name(c.length, 'n');
        WriteFile(dir.Path(name), "x");
        Slot names[4];
        int count = -1;
        EXPECT_EQ(c.result, VEXASystemPatchFileGet(dir.path().c_str(), names, sizeof names, &count));
        EXPECT_EQ(c.count, count);
        if (c.count == 1) {
            EXPECT_EQ(name, Names(names, 1)[0]);
        }
    }
}

}  // namespace
