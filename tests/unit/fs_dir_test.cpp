/*
 * Exercises two directory helpers. VLIBCFileLineMatch tests one text against a pattern as a
 * substring, prefix or suffix, with optional case folding. VLIBCFileEnumDir appends to a StrList
 * the names of a folder's entries that pass a kind filter and that matcher. The enumerator takes
 * the list by address because it may replace the block while growing, so each caller re-reads the
 * pointer before freeing it. Failures answer -1 or 0 and leave a code for VLIBCErrGet, which the
 * tests clear first with VLIBCErrSet.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vexa_fs.h"
#include "vlibc_error.h"
#include "vlibc_list.h"

namespace {

using vexa::test::TempDir;
using vexa::test::WriteFile;

// The rows show the rules. Flag 0 is a substring search, and an empty pattern matches. Texts
// starting with '#' or ';' never match, even an empty pattern. The enumeration kind bits are
// accepted here and change nothing. The escaped multibyte rows check that case folding works
// beyond ASCII.
TEST(FileLineMatch, Modes)
{
    const struct {
        const char *text;
        const char *pattern;
        int flags;
        int want;
    } cases[] = {
        {"abc\n", "bc", FILE_MATCH_SUFFIX, 1},
        {"abc", "bc", FILE_MATCH_SUFFIX, 1},
        {"abc", "ab", FILE_MATCH_SUFFIX, 0},
        {"ab\nc", "ab", FILE_MATCH_SUFFIX, 1}, /* the text ends at its last line end */
        {"ab\nc\n", "c", FILE_MATCH_SUFFIX, 1},
        {"bc", "abc", FILE_MATCH_SUFFIX, 0},
        {"abc", "", FILE_MATCH_SUFFIX, 1},
        {"abc", "ab", FILE_MATCH_PREFIX, 1},
        {"abab", "ab", FILE_MATCH_PREFIX, 1},
        {"xab", "ab", FILE_MATCH_PREFIX, 0},
        {"abc", "bc", FILE_MATCH_PREFIX, 0},
        {"abc", "abcd", FILE_MATCH_PREFIX, 0},
        {"abc", "b", 0, 1},
        {"abc", "d", 0, 0},
        {"abc", "b", FILE_ENUM_DIR | FILE_ENUM_REG, 1},
        {"#abc", "abc", 0, 0},
        {"#abc", "#", FILE_MATCH_PREFIX, 0},
        {";abc", "", 0, 0},
        {"ABC", "abc", FILE_MATCH_NOCASE, 1},
        {"ABC", "abc", 0, 0},
        {"x\xC3\xA4y.conf", "\xC3\x84Y", FILE_MATCH_NOCASE, 1},
        {"Conf.TXT", "c", FILE_MATCH_NOCASE | FILE_MATCH_PREFIX, 1},
        {"a.Conf", ".CONF", FILE_MATCH_NOCASE | FILE_MATCH_SUFFIX, 1},
        /* a text that grows when upper-cased no longer fits its buffer and becomes empty */
        {"stra\xC8\xBF", "STRA", FILE_MATCH_NOCASE, 0},
        {"stra\xC8\xBF", "STRA", 0, 0},
        {"stra\xC8\xBF", "stra", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern + " / " + std::to_string(c.flags));
        EXPECT_EQ(c.want, VLIBCFileLineMatch(c.text, c.pattern, c.flags));
    }
}

TEST(FileLineMatch, BadArguments)
{
    // Clearing the code first proves that the rejected call itself set ERR_BAD_PARAMETER.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(0, VLIBCFileLineMatch(nullptr, "a", 0));
    EXPECT_EQ(static_cast<uint32_t>(ERR_BAD_PARAMETER), VLIBCErrGet());
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(0, VLIBCFileLineMatch("a", nullptr, 0));
    EXPECT_EQ(static_cast<uint32_t>(ERR_BAD_PARAMETER), VLIBCErrGet());
    VLIBCErrSet(0, nullptr, 0);
    // A negative flag word is refused in the same way as a null pointer.
    EXPECT_EQ(0, VLIBCFileLineMatch("a", "a", -1));
    EXPECT_EQ(static_cast<uint32_t>(ERR_BAD_PARAMETER), VLIBCErrGet());
}

struct ListDeleter {
    void operator()(StrList *l) const { VLIBCListFree(l); }
};

/* The listing's names in sorted order: directories yield entries in no fixed order. */
std::vector<std::string> Sorted(const StrList *l, int from = 0)
{
    std::vector<std::string> out;
    // from skips entries the caller placed before the listing, such as the "before" marker.
    for (int i = from; i < l->count; ++i) out.emplace_back(VLIBCListGet(l, i));
    std::sort(out.begin(), out.end());
    return out;
}

// Holds one entry of each kind: regular files in two letter cases, a .txt file, a directory, a
// link to a file, a dangling link and a fifo. Neither the dangling link nor the fifo appears in
// any listing below, and the good link counts as a regular file.
class FileEnumDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(dir.Path("a.conf"), "a");
        WriteFile(dir.Path("B.conf"), "b");
        WriteFile(dir.Path("c.txt"), "c");
        ASSERT_EQ(0, mkdir(dir.Path("sub.conf").c_str(), 0755));
        ASSERT_EQ(0, symlink("a.conf", dir.Path("link.conf").c_str()));
        ASSERT_EQ(0, symlink("missing", dir.Path("dangling.conf").c_str()));
        ASSERT_EQ(0, mkfifo(dir.Path("pipe.conf").c_str(), 0644));
    }

    // The "before" item checks that enumeration appends instead of clearing. Ownership is moved to
    // whatever block the call left in l, since the old pointer may be stale after growth.
    std::vector<std::string> List(const char *pattern, int flags)
    {
        StrList *l = VLIBCListAlloc(512);
        EXPECT_GE(VLIBCListInsert(&l, "before"), 0);
        std::unique_ptr<StrList, ListDeleter> owner(l);
        int n = VLIBCFileEnumDir(dir.path().c_str(), pattern, &l, flags);
        owner.release();
        owner.reset(l);
        // The return value is the list's count after the call, with the entries already there
        // included.
        EXPECT_EQ(l->count, n);
        EXPECT_STREQ("before", VLIBCListGet(l, 0));
        return Sorted(l, 1);
    }

    TempDir dir;
};

// Flags 0 lists files and directories, just like both kind bits together. Matching is
// case-sensitive unless FILE_MATCH_NOCASE is given, so the prefix "A" finds a.conf only with that
// flag.
TEST_F(FileEnumDirTest, KindsAndPatterns)
{
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"B.conf", "a.conf", "c.txt", "link.conf", "sub.conf"}), List(nullptr, 0));
    EXPECT_EQ((V{"B.conf", "a.conf", "c.txt", "link.conf", "sub.conf"}),
              List(nullptr, FILE_ENUM_DIR | FILE_ENUM_REG));
    EXPECT_EQ((V{"B.conf", "a.conf", "c.txt", "link.conf"}), List(nullptr, FILE_ENUM_REG));
    EXPECT_EQ((V{"sub.conf"}), List(nullptr, FILE_ENUM_DIR));
    EXPECT_EQ((V{"B.conf", "a.conf", "link.conf"}),
              List(".conf", FILE_ENUM_REG | FILE_MATCH_SUFFIX));
    EXPECT_EQ((V{"a.conf"}), List("A", FILE_ENUM_REG | FILE_MATCH_NOCASE | FILE_MATCH_PREFIX));
    EXPECT_EQ(V{}, List("A", FILE_ENUM_REG | FILE_MATCH_PREFIX));
    EXPECT_EQ((V{"B.conf"}), List("b", FILE_MATCH_NOCASE | FILE_MATCH_PREFIX));
    EXPECT_EQ((V{"B.conf", "a.conf", "link.conf", "sub.conf"}), List("conf", 0));
    EXPECT_EQ(V{}, List("zzz", 0));
}

TEST(FileEnumDir, ManyEntriesGrowTheList)
{
    TempDir dir;
    std::vector<std::string> want;
    // 200 names of about 25 bytes each, plus their pointers, exceed the 512-byte starting block
    // many times over, so the list must grow during the listing.
    for (int i = 0; i < 200; ++i) {
        want.push_back("file-with-a-long-name-" + std::to_string(i));
        WriteFile(dir.Path(want.back()), "");
    }
    std::sort(want.begin(), want.end());
    StrList *l = VLIBCListAlloc(512);
    EXPECT_EQ(200, VLIBCFileEnumDir(dir.path().c_str(), nullptr, &l, 0));
    std::unique_ptr<StrList, ListDeleter> owner(l);
    EXPECT_EQ(want, Sorted(l));
}

TEST(FileEnumDir, BadArgumentsAndUnreadableFolders)
{
    TempDir dir;
    WriteFile(dir.Path("file"), "");
    StrList *l = VLIBCListAlloc(512);
    std::unique_ptr<StrList, ListDeleter> owner(l);
    StrList *none = nullptr;
    const struct {
        const char *dir;
        StrList **plist;
        int flags;
        uint32_t code;
    } cases[] = {
        {dir.path().c_str(), nullptr, 0, ERR_BAD_PARAMETER},
        {dir.path().c_str(), &none, 0, ERR_BAD_PARAMETER},
        {dir.path().c_str(), &l, -1, ERR_BAD_PARAMETER},
        {nullptr, &l, 0, ERR_BAD_PARAMETER},
        {"", &l, 0, ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        // A null pattern is allowed here; each row fails on its directory, list or flags argument
        // instead.
        EXPECT_EQ(-1, VLIBCFileEnumDir(c.dir, nullptr, c.plist, c.flags));
        EXPECT_EQ(c.code, VLIBCErrGet());
    }
    const std::string missing = dir.Path("missing"), file = dir.Path("file");
    EXPECT_EQ(-1, VLIBCFileEnumDir(missing.c_str(), nullptr, &l, 0));
    EXPECT_EQ(static_cast<uint32_t>(ERR_OPEN_FAILED), VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileEnumDir(file.c_str(), nullptr, &l, 0));
    EXPECT_EQ(static_cast<uint32_t>(ERR_OPEN_FAILED), VLIBCErrGet());
    // None of the failed calls left an entry behind in the list.
    EXPECT_EQ(0, l->count);
}

}  // namespace
