/*
 * Tests the key=value configuration helpers: trimming, line matching, reading, case-blind checking
 * and rewriting. VLIBCStrTrimSpace and VLIBCFileLineKeyMatch are checked on their own.
 * VLIBCFileGetKeyValue reads files written by WriteFile, and its return counts the value's bytes
 * plus the terminator. VLIBCFileCheckKeyValue compares values read the same way, and
 * VLIBCFileSetKeyValue rewrites a file that is then checked through ReadFile and ListDir. The
 * later write tests cover modes and owners, symbolic and hard links in sticky folders, unreadable
 * files, read-only folders and lines too large for memory.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

using namespace std::string_literals;
using vexa::test::ListDir;
using vexa::test::ReadFile;
using vexa::test::TempDir;
using vexa::test::WriteFile;

namespace {

// ---- trimming ----

struct TrimCase {
    std::string in, out;
};

// Trimming drops space, tab, CR and LF at both ends. It then removes one pair of double quotes
// only when the text both starts and ends with one, so a lone quote stays. \v and \f are kept. The
// return is the trimmed length, so " \" a \" " gives " a " and 3.
TEST(StrTrimSpace, Table)
{
    const TrimCase cases[] = {
        {"  a b  ", "a b"},       {"\"\"", ""},          {"\"abc", "\"abc"},
        {" \t\r\n ", ""},         {"", ""},              {"\"", "\""},
        {"\t\"x\"\r\n", "x"},     {"\"\"a\"\"", "\"a\""}, {"\va\f", "\va\f"},
        {" \" a \" ", " a "},     {"a\"", "a\""},        {"x y z", "x y z"},
    };
    for (const auto &c : cases) {
        // A null destination trims in place.
        std::string in_place = c.in;
        EXPECT_EQ(static_cast<int>(c.out.size()), VLIBCStrTrimSpace(in_place.data(), nullptr)) << c.in;
        EXPECT_STREQ(c.out.c_str(), in_place.c_str()) << c.in;

        std::string same = c.in;
        // Passing the source as its own destination must behave like the null case.
        EXPECT_EQ(static_cast<int>(c.out.size()), VLIBCStrTrimSpace(same.data(), same.data()));
        EXPECT_STREQ(c.out.c_str(), same.c_str());

        std::string src = c.in;
        char dst[32];
        // Filling with 'X' shows that the terminator was written; the source must stay as it was.
        memset(dst, 'X', sizeof dst);
        EXPECT_EQ(static_cast<int>(c.out.size()), VLIBCStrTrimSpace(src.data(), dst));
        EXPECT_STREQ(c.out.c_str(), dst);
        EXPECT_EQ(c.in, src) << "source changed";
    }
}

TEST(StrTrimSpace, BadArguments)
{
    EXPECT_EQ(-1, VLIBCStrTrimSpace(nullptr, nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    char text[] = "  abc  ";
    // A destination past the start of the text is refused, even one at its very end, and the text
    // stays unchanged.
    EXPECT_EQ(-1, VLIBCStrTrimSpace(text, text + 1));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCStrTrimSpace(text, text + strlen(text)));
    EXPECT_STREQ("  abc  ", text);
    // Before the text (overlapping) is safe.
    char wide[] = "xx  abc";
    // A destination two bytes before the text is accepted, and "abc" is copied forward over its
    // own former start.
    EXPECT_EQ(3, VLIBCStrTrimSpace(wide + 2, wide));
    EXPECT_STREQ("abc", wide);
}

// ---- line matching ----

struct MatchCase {
    std::string line, key;
    int match;
    std::string after;  // the line once the call has cut it
};

// A match writes a NUL at the '=' that ends the key, so the caller keeps the line's head; lines
// with no '=' stay whole. Keys compare after trimming and with case kept, so "K" fails. Lines
// starting with '#' or ';' are left untouched, yet " #k=v" with a leading space is cut and still
// does not match. "=k=v" matches k, while "===" stays whole.
TEST(FileLineKeyMatch, Table)
{
    const MatchCase cases[] = {
        {"k=v\n", "k", 1, "k"},
        {"  \"k\" \t= v\n", "k", 1, "  \"k\" \t"},
        {"k\n", "k", 1, "k\n"},
        {"=k=v\n", "k", 1, "=k"},
        {"K=v\n", "k", 0, "K"},
        {"kk=v\n", "k", 0, "kk"},
        {"#k=v\n", "k", 0, "#k=v\n"},
        {";k=v\n", "k", 0, ";k=v\n"},
        {" #k=v\n", "k", 0, " #k"},
        {"===\n", "k", 0, "===\n"},
        {"", "k", 0, ""},
    };
    for (const auto &c : cases) {
        std::string line = c.line;
        EXPECT_EQ(c.match, VLIBCFileLineKeyMatch(line.data(), c.key.c_str())) << c.line;
        EXPECT_STREQ(c.after.c_str(), line.c_str()) << c.line;
    }
    // A null line or key gives 0 with ERR_BAD_PARAMETER, not -1.
    EXPECT_EQ(0, VLIBCFileLineKeyMatch(nullptr, "k"));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    char line[] = "k=v";
    EXPECT_EQ(0, VLIBCFileLineKeyMatch(line, nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
}

// ---- reading ----

struct GetCase {
    std::string content, key;
    int flags;
    int rc;
    std::string value;  // when rc > 0
};

// The return is the trimmed value's length plus one, so "a b" gives 4, and bit 0 of flags picks
// the last occurrence instead of the first. An empty text after '=' counts as no value (0 and
// ERR_KEY_NOT_FOUND). A space or "" that trims to nothing gives an empty value and 1. A first "k"
// line with no '=' ends the search with no value. With bit 0 set, an empty later "k=" does not
// replace an earlier value.
TEST(FileGetKeyValue, Table)
{
    TempDir dir;
    const std::string path = dir.Path("conf");
    const GetCase cases[] = {
        {"key = \"a b\" \n", "key", 0, 4, "a b"},
        {"key=\n", "key", 0, 0, ""},
        {"key= \n", "key", 0, 1, ""},
        {"k=1\nk=2\n", "k", 0, 2, "1"},
        {"k=1\nk=2\n", "k", 1, 2, "2"},
        {"k=1\nk=2\n", "k", 2, 2, "1"},  // only bit 0 counts
        {"#k=1\n", "k", 0, 0, ""},
        {" #k=1\n", "k", 0, 0, ""},
        {";k=1\n", "k", 0, 0, ""},
        {"K=1\n", "k", 0, 0, ""},
        {"kk=1\nk=2\n", "k", 0, 2, "2"},
        {"k=a=b\n", "k", 0, 4, "a=b"},
        {"k==\n", "k", 0, 2, "="},
        {"=k=v\n", "k", 0, 2, "v"},
        {"a=1\nk=v", "k", 0, 2, "v"},
        {"k=v\r\n", "k", 0, 2, "v"},
        {"\"k\"=\"v\"\n", "k", 0, 2, "v"},
        {"  k \t=\t v \t\n", "k", 0, 2, "v"},
        {"k=\"\"\n", "k", 0, 1, ""},
        {"k=\"abc\n", "k", 0, 5, "\"abc"},
        {"k=\v1\f\n", "k", 0, 4, "\v1\f"},
        {"k\nk=2\n", "k", 0, 0, ""},  // the first occurrence gives no value
        {"k=\nk=2\n", "k", 1, 2, "2"},
        {"k=1\nk=\n", "k", 1, 2, "1"},
        {"", "k", 0, 0, ""},
        {"\n\n", "k", 0, 0, ""},
    };
    for (const auto &c : cases) {
        // Each case rewrites the same file.
        WriteFile(path, c.content);
        char buf[64];
        memset(buf, 'X', sizeof buf);
        int rc = VLIBCFileGetKeyValue(path.c_str(), c.key.c_str(), buf, sizeof buf, c.flags);
        EXPECT_EQ(c.rc, rc) << c.content;
        if (rc > 0) {
            EXPECT_EQ(c.value, std::string(buf)) << c.content;
        } else if (rc == 0) {
            // A zero return must come with the not-found record.
            EXPECT_EQ(ERR_KEY_NOT_FOUND, VLIBCErrGet()) << c.content;
        }
    }
}

// "abcd" needs five bytes with its terminator. Size 5 succeeds, size 4 fails without touching the
// buffer, and a null buffer of size 0 returns the 5 needed.
TEST(FileGetKeyValue, BufferBoundary)
{
    TempDir dir;
    const std::string path = dir.Path("conf");
    WriteFile(path, "k=abcd\n");
    char buf[8];
    EXPECT_EQ(5, VLIBCFileGetKeyValue(path.c_str(), "k", buf, 5, 0));
    EXPECT_STREQ("abcd", buf);

    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(-1, VLIBCFileGetKeyValue(path.c_str(), "k", buf, 4, 0));
    EXPECT_EQ(ERR_BUF_TOO_SMALL, VLIBCErrGet());
    EXPECT_STREQ("lib/file/file_get_key_value.cpp", VLIBCErrGetFile());
    EXPECT_EQ(std::string(8, 'X'), std::string(buf, 8)) << "buffer must stay untouched";

    EXPECT_EQ(-1, VLIBCFileGetKeyValue(path.c_str(), "k", buf, 0, 0));
    EXPECT_EQ(ERR_BUF_TOO_SMALL, VLIBCErrGet());
    // Asking for the size only.
    EXPECT_EQ(5, VLIBCFileGetKeyValue(path.c_str(), "k", nullptr, 0, 0));
}

// With bit 0 set, each later occurrence is tried in turn. In the first file "ab" fits the 4-byte
// buffer and then "abcdef" does not, so the call fails yet leaves "ab". In the second file the
// too-long first value does not stop the last one, "xy", from returning 3.
TEST(FileGetKeyValue, LastOccurrenceAndBufferSize)
{
    TempDir dir;
    const std::string path = dir.Path("conf");
    char buf[4];

    WriteFile(path, "k=ab\nk=abcdef\n");
    EXPECT_EQ(-1, VLIBCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, 1));
    EXPECT_EQ(ERR_BUF_TOO_SMALL, VLIBCErrGet());
    EXPECT_STREQ("ab", buf) << "keeps the last value that fitted";

    WriteFile(path, "k=abcdef\nk=xy\n");
    EXPECT_EQ(3, VLIBCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, 1));
    EXPECT_STREQ("xy", buf);
}

TEST(FileGetKeyValue, BadInput)
{
    TempDir dir;
    const std::string path = dir.Path("conf");
    WriteFile(path, "k=v\n");
    char buf[8];
    // Each row breaks one rule: a null or empty path or key, negative flags, a null buffer with a
    // nonzero size, or a negative size.
    struct Bad {
        const char *path, *key;
        char *buf;
        int size, flags;
    } bad[] = {
        {nullptr, "k", buf, 8, 0},      {path.c_str(), nullptr, buf, 8, 0},
        {path.c_str(), "", buf, 8, 0},  {"", "k", buf, 8, 0},
        {path.c_str(), "k", buf, 8, -1}, {path.c_str(), "k", nullptr, 8, 0},
        {path.c_str(), "k", buf, -8, 0},
    };
    for (const auto &b : bad) {
        // The record is cleared so that each row must set ERR_BAD_PARAMETER itself.
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, VLIBCFileGetKeyValue(b.path, b.key, b.buf, b.size, b.flags));
        EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    }
    EXPECT_EQ(-1, VLIBCFileGetKeyValue(dir.Path("missing").c_str(), "k", buf, 8, 0));
    EXPECT_EQ(ERR_OPEN_FAILED, VLIBCErrGet());
    // A directory fails to open just like a missing file.
    EXPECT_EQ(-1, VLIBCFileGetKeyValue(dir.path().c_str(), "k", buf, 8, 0));
    EXPECT_EQ(ERR_OPEN_FAILED, VLIBCErrGet());
}

TEST(FileGetKeyValue, MegabyteLinesAndNulBytes)
{
    TempDir dir;
    const std::string path = dir.Path("conf");
    // A 2 MiB line to skip and a 3 MiB value make sure long lines are read whole. The buffer is
    // exactly the value plus a terminator, and the return equals that size.
    const std::string big(3 << 20, 'v');
    WriteFile(path, "junk=" + std::string(2 << 20, 'j') + "\nbig=" + big + "\nk=1\0tail\nlast=z"s);
    std::vector<char> buf(big.size() + 1);
    EXPECT_EQ(static_cast<int>(big.size()) + 1,
              VLIBCFileGetKeyValue(path.c_str(), "big", buf.data(), static_cast<int>(buf.size()), 0));
    EXPECT_EQ(big, std::string(buf.data()));
    char small[8];
    // The NUL in "k=1\0tail" ends that line's text, and the unterminated last line "last=z" is
    // still read.
    EXPECT_EQ(2, VLIBCFileGetKeyValue(path.c_str(), "k", small, sizeof small, 0));
    EXPECT_STREQ("1", small) << "a line's text ends at its NUL byte";
    EXPECT_EQ(2, VLIBCFileGetKeyValue(path.c_str(), "last", small, sizeof small, 0));
    EXPECT_STREQ("z", small);
}

// ---- checking ----

TEST(FileCheckKeyValue, ComparesIgnoringCase)
{
    // The call returns 1 when the value equals the expected text ignoring case, 0 when it differs,
    // and the last argument when the key is absent. A 600-byte value cannot be read, so the result
    // is 0 with the reader's ERR_BUF_TOO_SMALL left in place, not the default 7. A missing file
    // and null arguments also give 0.
    TempDir dir;
    const std::string path = dir.Path("conf");
    WriteFile(path, "on=YES\noff=no\nlong=" + std::string(600, 'y') + "\n");
    EXPECT_EQ(1, VLIBCFileCheckKeyValue(path.c_str(), "on", "yes", 0));
    EXPECT_EQ(0, VLIBCFileCheckKeyValue(path.c_str(), "off", "yes", 0));
    EXPECT_EQ(7, VLIBCFileCheckKeyValue(path.c_str(), "absent", "yes", 7));
    EXPECT_EQ(0, VLIBCFileCheckKeyValue(path.c_str(), "long", "yes", 7)) << "too long to read";
    EXPECT_EQ(ERR_BUF_TOO_SMALL, VLIBCErrGet()) << "the reader's record stands";
    EXPECT_EQ(0, VLIBCFileCheckKeyValue(dir.Path("missing").c_str(), "on", "yes", 7));
    EXPECT_EQ(0, VLIBCFileCheckKeyValue(nullptr, "on", "yes", 7));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(0, VLIBCFileCheckKeyValue(path.c_str(), "on", nullptr, 7));
}

// ---- writing ----

struct SetCase {
    std::string before;
    const char *format;
    std::string after;
};

// The first line whose key matches takes the new value, and later duplicates are removed, so
// "k=dup" goes. A matched line keeps its text up to '=', and a key line without '=' becomes "k=new
// v". Commented lines stay and the pair is appended after them, and a file without a final newline
// gains one first. A given format receives the key, then the value. A replaced CRLF line ends in a
// plain LF while the other lines keep their CR.
TEST(FileSetKeyValue, Table)
{
    TempDir dir;
    const std::string path = dir.Path("conf");
    const SetCase cases[] = {
        {"a=1\nk=old\nb=2\nk=dup\nc=3", nullptr, "a=1\nk=new v\nb=2\nc=3"},
        {"  \"k\" = old\n", nullptr, "  \"k\" =new v\n"},
        {"k\nx=1\n", nullptr, "k=new v\nx=1\n"},
        {"=k=old\n", nullptr, "=k=new v\n"},
        {"#k=1\n #k=2\n;k=3\n", nullptr, "#k=1\n #k=2\n;k=3\nk=new v\n"},
        {"a=1", nullptr, "a=1\nk=new v\n"},
        {"a=1\n", nullptr, "a=1\nk=new v\n"},
        {"", nullptr, "k=new v\n"},
        {"k=old\n", "%s=\"%s\"\n", "k=\"new v\"\n"},
        {"a=1\r\nk=old\r\n", nullptr, "a=1\r\nk=new v\n"},
    };
    for (const auto &c : cases) {
        WriteFile(path, c.before);
        EXPECT_EQ(1, VLIBCFileSetKeyValue(path.c_str(), "k", "new v", c.format)) << c.before;
        EXPECT_EQ(c.after, ReadFile(path)) << c.before;
        char buf[16];
        // The expected 6 is "new v" plus its terminator, read back through the getter.
        EXPECT_EQ(6, VLIBCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, 0)) << c.before;
    }
    // Any file the rewrite uses along the way must be gone afterwards.
    EXPECT_EQ(std::vector<std::string>{"conf"}, ListDir(dir.path())) << "no temporary file left";
}

TEST(FileSetKeyValue, CreatesMissingFileWithOneLine)
{
    TempDir dir;
    const std::string path = dir.Path("new.conf");
    // Umask 022 makes the expected mode 0644, and the old mask is restored before any assertion
    // can return early.
    mode_t old = umask(022);
    int rc = VLIBCFileSetKeyValue(path.c_str(), "k", "v", nullptr);
    umask(old);
    ASSERT_EQ(1, rc);
    EXPECT_EQ("k=v\n", ReadFile(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777) << "as a newly created file";
    EXPECT_EQ(std::vector<std::string>{"new.conf"}, ListDir(dir.path()));
}

TEST(FileSetKeyValue, LinkedConfigurationKeepsItsOtherKeys)
{
    TempDir dir;
    // The link is relative, "../shared/app.conf", so it resolves from etc/ to the target.
    ASSERT_EQ(0, mkdir(dir.Path("shared").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.Path("etc").c_str(), 0755));
    const std::string target = dir.Path("shared/app.conf");
    WriteFile(target, "a=1\nk=old\nb=2\n");
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    const std::string link = dir.Path("etc/app.conf");
    ASSERT_EQ(0, symlink("../shared/app.conf", link.c_str()));

    // Writing through the link keeps the other keys. stat, which follows the link, still reports
    // the target's 0640.
    EXPECT_EQ(1, VLIBCFileSetKeyValue(link.c_str(), "k", "new", nullptr));
    EXPECT_EQ("a=1\nk=new\nb=2\n", ReadFile(link));
    struct stat st;
    ASSERT_EQ(0, stat(link.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777) << "the file read keeps its mode";
}

// The kernel's rule for protected links: in a sticky folder that anyone may write to, a link
// is followed only when it belongs to us or to the folder's owner.
TEST(FileSetKeyValue, LinkPlantedInStickyFolderIsNotRead)
{
    // lchown to another user needs root, so this test runs only as root.
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user can be planted only as root";
    TempDir dir;
    // Mode 01777 makes the folder sticky and writable by anyone.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 01777));
    const std::string secret = dir.Path("secret");
    WriteFile(secret, "password=hunter2\n");
    struct Case {
        uid_t link_owner;
        std::string after;
    };
    // Owner 65534 is neither us nor the folder owner, so that link is not read and the file holds
    // only the new line. A link we own is read and its lines are kept. In both rows the target
    // itself keeps its bytes.
    const Case cases[] = {
        {65534, "extramsg=\"hi\"\n"},
        {geteuid(), "password=hunter2\nextramsg=\"hi\"\n"},
    };
    for (const Case &c : cases) {
        const std::string link = dir.Path("update.message");
        ASSERT_EQ(0, symlink(secret.c_str(), link.c_str()));
        ASSERT_EQ(0, lchown(link.c_str(), c.link_owner, c.link_owner));

        EXPECT_EQ(1, VLIBCFileSetKeyValue(link.c_str(), "extramsg", "hi", "%s=\"%s\"\n"));
        EXPECT_EQ(c.after, ReadFile(link)) << "link owner " << c.link_owner;
        EXPECT_EQ("password=hunter2\n", ReadFile(secret));
        // The name is removed so the next row can plant its own link.
        ASSERT_EQ(0, unlink(link.c_str()));
    }
}

// A hard link is a second name anyone can give a file in such a folder: the file's lines are
// not copied, and the file itself keeps its bytes. Elsewhere a file with two names is ours.
TEST(FileSetKeyValue, HardLinkInStickyFolderIsNotRead)
{
    // The same hard link is tried in a sticky 01777 folder and in a private 0700 one, and only in
    // the sticky folder are the old lines dropped. In both cases the other name keeps its bytes,
    // so the write does not go into the shared file.
    for (const bool sticky : {true, false}) {
        TempDir dir;
        ASSERT_EQ(0, chmod(dir.path().c_str(), sticky ? 01777 : 0700));
        const std::string secret = dir.Path("secret");
        WriteFile(secret, "password=hunter2\n");
        const std::string link = dir.Path("update.message");
        ASSERT_EQ(0, ::link(secret.c_str(), link.c_str()));

        EXPECT_EQ(1, VLIBCFileSetKeyValue(link.c_str(), "extramsg", "hi", "%s=\"%s\"\n"));
        EXPECT_EQ(sticky ? "extramsg=\"hi\"\n" : "password=hunter2\nextramsg=\"hi\"\n", ReadFile(link))
            << "sticky " << sticky;
        EXPECT_EQ("password=hunter2\n", ReadFile(secret));
    }
}

TEST(FileSetKeyValue, KeepsOwnerGroupAndMode)
{
    TempDir dir;
    const std::string path = dir.Path("conf");
    WriteFile(path, "k=1\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    // Owner and group can be set to other ids only as root, so they are checked only then.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(path.c_str(), 1234, 5678));
    }
    ASSERT_EQ(1, VLIBCFileSetKeyValue(path.c_str(), "k", "2", nullptr));
    EXPECT_EQ("k=2\n", ReadFile(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    if (root) {
        EXPECT_EQ(1234u, st.st_uid);
        EXPECT_EQ(5678u, st.st_gid);
    }
}

TEST(FileSetKeyValue, KeepsOtherBytesExactly)
{
    TempDir dir;
    const std::string path = dir.Path("conf");
    // A 3 MiB line, a line with a NUL inside and an unterminated last line holding a NUL must all
    // come back byte for byte. Unlike the getter, whose text ends at a NUL, the writer copies such
    // lines whole.
    const std::string big = "big=" + std::string(3 << 20, 'b') + "\n";
    const std::string nul = "n=1\0rest\n"s;
    WriteFile(path, big + nul + "k=old\n" + "tail=\0x"s);
    ASSERT_EQ(1, VLIBCFileSetKeyValue(path.c_str(), "k", "new", nullptr));
    EXPECT_EQ(big + nul + "k=new\n" + "tail=\0x"s, ReadFile(path));
}

TEST(FileSetKeyValue, BadInputLeavesFilesAlone)
{
    TempDir dir;
    const std::string path = dir.Path("conf");
    WriteFile(path, "k=1\n");
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(nullptr, "k", "v", nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(path.c_str(), nullptr, "v", nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(path.c_str(), "", "v", nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(path.c_str(), "k", nullptr, nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());

    const std::string sub = dir.Path("sub");
    ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
    // A directory cannot be rewritten, and nothing may be left inside it.
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(sub.c_str(), "k", "v", nullptr));
    EXPECT_EQ(ERR_OPEN_FAILED, VLIBCErrGet());
    EXPECT_TRUE(ListDir(sub).empty());

    EXPECT_EQ(-1, VLIBCFileSetKeyValue(dir.Path("missing/conf").c_str(), "k", "v", nullptr));
    EXPECT_EQ(ERR_OPEN_FAILED, VLIBCErrGet());
    // The failed calls left the real file and the folder's entries as they were. The listing is
    // sorted so that the order of entries does not matter.
    EXPECT_EQ("k=1\n", ReadFile(path));
    EXPECT_EQ((std::vector<std::string>{"conf", "sub"}), [&] {
        auto e = ListDir(dir.path());
        std::sort(e.begin(), e.end());
        return e;
    }());
}

TEST(FileSetKeyValue, UnreadableFileIsNotClobbered)
{
    // Root can read a 0200 file, so the refusal cannot be seen when running as root.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const std::string path = dir.Path("conf");
    WriteFile(path, "a=1\nk=1\n");
    // The file is write-only and cannot be read. Rewriting it anyway would lose a=1, so the call
    // must fail instead.
    ASSERT_EQ(0, chmod(path.c_str(), 0200));
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(path.c_str(), "k", "2", nullptr));
    EXPECT_EQ(ERR_OPEN_FAILED, VLIBCErrGet());
    // Read permission is given back only to check the content.
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    EXPECT_EQ("a=1\nk=1\n", ReadFile(path));
}

TEST(FileSetKeyValue, ReadOnlyFolderLeavesOldFile)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    TempDir dir;
    const std::string sub = dir.Path("ro");
    ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
    const std::string path = sub + "/conf";
    WriteFile(path, "k=1\n");
    // The folder becomes read-only after the file is written. The call must then fail with
    // ERR_OPEN_FAILED, leave the old content and add no entry.
    ASSERT_EQ(0, chmod(sub.c_str(), 0555));
    EXPECT_EQ(-1, VLIBCFileSetKeyValue(path.c_str(), "k", "2", nullptr));
    EXPECT_EQ(ERR_OPEN_FAILED, VLIBCErrGet());
    chmod(sub.c_str(), 0755);
    EXPECT_EQ("k=1\n", ReadFile(path));
    EXPECT_EQ(std::vector<std::string>{"conf"}, ListDir(sub));
}

// A line that does not fit in memory is a read failure, not the end of the file: taken for
// the end, the writer would drop every line after it.
TEST(FileSetKeyValue, LineTooLongForMemoryLeavesFileAlone)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    TempDir dir;
    const std::string path = dir.Path("conf");
    const std::string content = "a=1\nhuge=" + std::string(64 << 20, 'h') + "\nz=9\n";
    WriteFile(path, content);

    // The first field of statm is the total program size in pages, and the limit is that size plus
    // 16 MiB. With 20000 pages of 4096 bytes that is 81920000 + 16777216 = 98697216 bytes, leaving
    // far less headroom than the 64 MiB line needs.
    long pages = 0;
    {
        FILE *statm = fopen("/proc/self/statm", "r");
        ASSERT_NE(nullptr, statm);
        ASSERT_EQ(1, fscanf(statm, "%ld", &pages));
        fclose(statm);
    }
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                        (16 << 20);
    // The limit is set in a forked child so the test process keeps its own address space.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit limit = {room, room};
        // Exit code 10 marks a failed setrlimit and fails the check below.
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        int set = VLIBCFileSetKeyValue(path.c_str(), "a", "2", nullptr);
        int get = VLIBCFileGetKeyValue(path.c_str(), "z", nullptr, 0, 0);
        // Bit 1 is set if the write did not fail, and bit 2 if the read of z, which lies after the
        // huge line, did not fail. 0 means both calls reported the error.
        _exit((set == -1 ? 0 : 1) | (get == -1 ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the write succeeded, 2: the read found no error";
    // The comparison sits inside EXPECT_TRUE so that a mismatch does not print both 64 MiB
    // strings.
    EXPECT_TRUE(ReadFile(path) == content) << "the file changed";
}

}  // namespace
