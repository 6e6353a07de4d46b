/*
 * Tests VEXAFSMkdirP, which creates each missing directory along a path with a given replace flag,
 * owner, group and mode. It reports through its end pointer where it stopped and leaves the
 * process umask as it found it. Also covers VLIBCVolumePathParse, VLIBCFSGetFSAvailSize and
 * PathJoin. UmaskScope and CurrentUmask let each test fix the umask and then verify it around
 * those calls.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "path_join.h"
#include "temp_dir.h"
#include "vexa_fs.h"
#include "vlibc_error.h"

namespace {

using vexa::test::TempDir;
using vexa::test::WriteFile;

/* Sets a umask for the test's scope and puts the previous one back. */
class UmaskScope {
public:
    // umask returns the mask it replaces, and the destructor puts that mask back.
    explicit UmaskScope(mode_t m) : old_(umask(m)) {}
    ~UmaskScope() { umask(old_); }

private:
    mode_t old_;
};

mode_t CurrentUmask()
{
    // The umask can only be read by setting it, so it is set to 0 and restored at once.
    mode_t m = umask(0);
    umask(m);
    return m;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st.st_mode;
}

TEST(MkdirP, ExactModeWhateverTheUmaskAndUmaskKept)
{
    for (mode_t mask : {mode_t{0}, mode_t{077}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        UmaskScope scope(mask);
        const std::string path = dir.Path("a/b/c");
        const char *end = nullptr;
        // An explicit mode, here 0750, must land exactly on every created directory, even under
        // mask 077, which would otherwise clear the group bits.
        ASSERT_EQ(0, VEXAFSMkdirP(path.c_str(), &end, 0, -1, -1, 0750));
        // On success, end points at the path's terminating NUL.
        EXPECT_EQ(path.c_str() + path.size(), end);
        for (const char *sub : {"a", "a/b", "a/b/c"}) {
            mode_t m = ModeOf(dir.Path(sub));
            EXPECT_TRUE(S_ISDIR(m)) << sub;
            EXPECT_EQ(0750u, m & 07777) << sub;
        }
        EXPECT_EQ(mask, CurrentUmask());
    }
}

TEST(MkdirP, DefaultModeFollowsUmask)
{
    TempDir dir;
    UmaskScope scope(027);
    // Mode -1 falls back to the umask: 0777 & ~027 gives 0750. The trailing slash is accepted.
    ASSERT_EQ(0, VEXAFSMkdirP(dir.Path("x/y/").c_str(), nullptr, 0, -1, -1, -1));
    EXPECT_EQ(0750u, ModeOf(dir.Path("x")) & 07777);
    EXPECT_EQ(0750u, ModeOf(dir.Path("x/y")) & 07777);
    EXPECT_EQ(027u, CurrentUmask());
}

TEST(MkdirP, IntermediateFileFailsWithEndAfterIt)
{
    TempDir dir;
    UmaskScope scope(077);
    ASSERT_EQ(0, mkdir(dir.Path("a").c_str(), 0755));
    WriteFile(dir.Path("a/b"), "file");
    const std::string path = dir.Path("a/b/c");
    const char *end = nullptr;
    errno = 0;
    EXPECT_EQ(-1, VEXAFSMkdirP(path.c_str(), &end, 0, -1, -1, 0700));
    EXPECT_EQ(ENOTDIR, errno);
    EXPECT_EQ(static_cast<uint32_t>(ERR_NOT_DIR), VLIBCErrGet());
    // end points at the slash after a/b, the component that exists but is not a directory.
    EXPECT_EQ(path.c_str() + dir.Path("a/b").size(), end);
    EXPECT_STREQ("/c", end);
    EXPECT_TRUE(S_ISREG(ModeOf(dir.Path("a/b"))));
    EXPECT_EQ(077u, CurrentUmask()); /* restored on the failure path too */
}

TEST(MkdirP, ReplaceNonDirTurnsFilesIntoDirectories)
{
    TempDir dir;
    WriteFile(dir.Path("a"), "file");
    ASSERT_EQ(0, symlink("a", dir.Path("link").c_str()));
    const std::string path = dir.Path("a/b");
    const char *end = nullptr;
    // The third argument set to 1 lets the regular file a be replaced by a directory, so that a/b
    // can be made.
    ASSERT_EQ(0, VEXAFSMkdirP(path.c_str(), &end, 1, -1, -1, 0755));
    EXPECT_EQ(path.c_str() + path.size(), end);
    EXPECT_TRUE(S_ISDIR(ModeOf(dir.Path("a/b"))));
    /* a link to a directory counts as the directory and stays a link */
    ASSERT_EQ(0, VEXAFSMkdirP(dir.Path("link/c").c_str(), nullptr, 1, -1, -1, 0755));
    struct stat st {};
    ASSERT_EQ(0, lstat(dir.Path("link").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // After the first call a is a directory, so link/c is created through the link as a/c.
    EXPECT_TRUE(S_ISDIR(ModeOf(dir.Path("a/c"))));
}

TEST(MkdirP, LastComponentFileFailsWithExists)
{
    TempDir dir;
    WriteFile(dir.Path("f"), "file");
    for (const std::string &path : {dir.Path("f"), dir.Path("f/")}) {
        SCOPED_TRACE(path);
        const char *end = nullptr;
        errno = 0;
        EXPECT_EQ(-1, VEXAFSMkdirP(path.c_str(), &end, 0, -1, -1, 0755));
        EXPECT_EQ(EEXIST, errno);
        EXPECT_EQ(static_cast<uint32_t>(ERR_EXISTS_NOT_DIR), VLIBCErrGet());
        // For both spellings, end points just past f, on the trailing slash or on the NUL, and the
        // file keeps its content.
        EXPECT_EQ(path.c_str() + dir.Path("f").size(), end);
    }
    EXPECT_EQ("file", vexa::test::ReadFile(dir.Path("f")));
}

TEST(MkdirP, ExistingTreeAndDoubledSlashesSucceed)
{
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.Path("a").c_str(), 0711));
    // Repeated slashes are skipped; existing directories are neither changed nor treated as a
    // failure.
    ASSERT_EQ(0, VEXAFSMkdirP((dir.path() + "//a///b//").c_str(), nullptr, 0, -1, -1, 0700));
    EXPECT_EQ(0711u, ModeOf(dir.Path("a")) & 07777); /* existing directories keep their mode */
    EXPECT_EQ(0700u, ModeOf(dir.Path("a/b")) & 07777);
    EXPECT_EQ(0, VEXAFSMkdirP("/", nullptr, 0, -1, -1, 0700));
}

TEST(MkdirP, MkdirFailureIsReported)
{
    TempDir dir;
    // A 300-byte component is longer than the usual Linux name limit of 255 bytes. mkdir therefore
    // fails with ENAMETOOLONG, and end points at the rest of the path after it.
    const std::string path = dir.Path(std::string(300, 'n') + "/x");
    const char *end = nullptr;
    errno = 0;
    EXPECT_EQ(-1, VEXAFSMkdirP(path.c_str(), &end, 0, -1, -1, 0755));
    EXPECT_EQ(ENAMETOOLONG, errno);
    EXPECT_EQ(static_cast<uint32_t>(ERR_MKDIR_FAILED), VLIBCErrGet());
    EXPECT_STREQ("/x", end);
}

TEST(MkdirP, BadArguments)
{
    const char *end = "unchanged";
    // end is written even for a bad path: null for a null path, and the path itself for an empty
    // one.
    EXPECT_EQ(-1, VEXAFSMkdirP(nullptr, &end, 0, -1, -1, 0755));
    EXPECT_EQ(static_cast<uint32_t>(ERR_BAD_PARAMETER), VLIBCErrGet());
    EXPECT_EQ(nullptr, end);
    const char empty[] = "";
    EXPECT_EQ(-1, VEXAFSMkdirP(empty, &end, 0, -1, -1, 0755));
    EXPECT_EQ(static_cast<uint32_t>(ERR_BAD_PARAMETER), VLIBCErrGet());
    EXPECT_EQ(empty, end);
}

TEST(MkdirP, OwnerAppliedToCreatedDirectoriesOnly)
{
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.Path("old").c_str(), 0755));
    // With owner 1234 and group -1, only the new directory gets the uid. Its group stays the
    // caller's effective gid, and the existing "old" keeps the root owner it was made with.
    ASSERT_EQ(0, VEXAFSMkdirP(dir.Path("old/new").c_str(), nullptr, 0, 1234, -1, 0755));
    struct stat st {};
    ASSERT_EQ(0, stat(dir.Path("old/new").c_str(), &st));
    EXPECT_EQ(1234u, st.st_uid);
    EXPECT_EQ(getegid(), st.st_gid);
    ASSERT_EQ(0, stat(dir.Path("old").c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
}

TEST(VolumePathParse, Table)
{
    struct Case {
        const char *path;
        int result;
        int number;
        int kind;
    } cases[] = {
        {"/volume1", 1, 1, VOL_KIND_INTERNAL},
        {"/volume12/share/x", 1, 12, VOL_KIND_INTERNAL},
        {"/volumeX3/share", 1, 3, VOL_KIND_X},
        {"/volumeUSB", 1, 0, VOL_KIND_USB},
        {"/volumeUSB2/usbshare", 1, 2, VOL_KIND_USB},
        {"/volumeSATA1", 1, 1, VOL_KIND_SATA},
        {"/volumeSATA/satashare1", 1, 0, VOL_KIND_SATA},
        {"/volumeGluster7", 1, 7, VOL_KIND_GLUSTER},
        {"/volume1a", 0, -5, -5},
        {"/volumeX3a", 0, -5, -5},
        {"/volume", 0, -5, -5},
        {"/volume/x", 0, -5, -5},
        {"/volumes1", 0, -5, -5},
        {"/data", 0, -5, -5},
        {"", 0, -5, -5},
    };
    // A volume path is a known kind prefix followed by a number, then the end or a slash. With USB
    // or SATA the number may be missing and reads as 0. Anything else after the digits, or no
    // digits after a plain /volume, rejects the path.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The -5 fields show that a path that does not parse leaves id unchanged.
        VOLUME_ID id{-5, -5};
        EXPECT_EQ(c.result, VLIBCVolumePathParse(c.path, &id));
        EXPECT_EQ(c.number, id.number);
        EXPECT_EQ(c.kind, id.kind);
    }
}

TEST(VolumePathParse, NullArguments)
{
    VOLUME_ID id{};
    EXPECT_EQ(-1, VLIBCVolumePathParse(nullptr, &id));
    EXPECT_EQ(static_cast<uint32_t>(ERR_BAD_PARAMETER), VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCVolumePathParse("/volume1", nullptr));
}

TEST(FSGetFSAvailSize, TempDirHasRoomAndBadPathsGiveZero)
{
    TempDir dir;
    EXPECT_GT(VLIBCFSGetFSAvailSize(dir.path().c_str()), 0u);
    // A missing path yields 0 just like a null one, but only the null argument is checked for
    // ERR_BAD_PARAMETER.
    EXPECT_EQ(0u, VLIBCFSGetFSAvailSize(dir.Path("missing").c_str()));
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(0u, VLIBCFSGetFSAvailSize(nullptr));
    EXPECT_EQ(static_cast<uint32_t>(ERR_BAD_PARAMETER), VLIBCErrGet());
}

TEST(PathJoin, FitsOrIsCut)
{
    char buf[8];
    // buf holds 8 bytes, and "ab/cdef" is 7 characters plus its NUL, so it just fits. One more
    // character makes the call return false, with the text cut to 7 bytes.
    EXPECT_TRUE(vexa::PathJoin(buf, sizeof buf, "ab", "cdef"));
    EXPECT_STREQ("ab/cdef", buf);
    EXPECT_TRUE(vexa::PathJoin(buf, sizeof buf, "", "x"));
    EXPECT_STREQ("/x", buf);
    EXPECT_FALSE(vexa::PathJoin(buf, sizeof buf, "ab", "cdefg"));
    EXPECT_STREQ("ab/cdef", buf);
    EXPECT_FALSE(vexa::PathJoin(buf, sizeof buf, "abcdefghij", "x"));
    EXPECT_STREQ("abcdefg", buf);
    buf[0] = 'q';
    // Size 0 writes nothing at all; size 1 writes only the terminating NUL.
    EXPECT_FALSE(vexa::PathJoin(buf, 0, "a", "b"));
    EXPECT_EQ('q', buf[0]);
    EXPECT_FALSE(vexa::PathJoin(buf, 1, "a", "b"));
    EXPECT_STREQ("", buf);
}

}  // namespace
