/*
 * Tests AtomicFileReplace, which fills a temporary file through a writer callback and moves it
 * over the target. The tests check the target's content, its mode and owner, and that no temporary
 * is left behind. The mode cases cover exact requested bits, the umask default, attributes copied
 * from a given stat, and which set-ID bits survive for another user's file. Failures at each step
 * return their own error code and leave the old file untouched. A fsync defined in this program
 * reports each synced descriptor, so one test can see when the folder is synced relative to the
 * rename.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "temp_dir.h"
#include "vlibc_error.h"

using vexa::AtomicFileAttrs;
using vexa::AtomicFileReplace;
using vexa::test::ListDir;
using vexa::test::ReadFile;
using vexa::test::TempDir;
using vexa::test::WriteFile;

/* Every fsync of this program passes through here, so that a test sees what is synced when. */
static std::function<void(int fd)> g_on_fsync;
extern "C" int fsync(int fd)
{
    // The hook runs before the real sync, so it sees the file system as it was when the sync was
    // asked for.
    if (g_on_fsync) g_on_fsync(fd);
    // The real fsync is reached by its system call number, not by calling fsync again, so this
    // wrapper does not call itself.
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

mode_t ModeOf(const std::string &path)
{
    struct stat st;
    // The 07777 mask keeps the permission, set-ID and sticky bits and drops the file type. A
    // failed stat yields 0.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

auto Text(const char *text)
{
    // The writer reports success exactly when fputs does.
    return [text](FILE *out) { return fputs(text, out) != EOF; };
}

TEST(AtomicFile, WritesNewFileWithRequestedMode)
{
    TempDir dir;
    const std::string path = dir.Path("cfg.json");
    AtomicFileAttrs attrs;
    attrs.mode = 0644;
    // A umask of 077 would strip the group and other bits from a plainly created file, so 0644
    // surviving shows the mode is set explicitly.
    mode_t old = umask(077);
    uint32_t code = AtomicFileReplace(path.c_str(), attrs, Text("{}\n"));
    umask(old);
    ASSERT_EQ(0u, code);
    EXPECT_EQ("{}\n", ReadFile(path));
    EXPECT_EQ(0644u, ModeOf(path)) << "exact bits, whatever the umask";
    EXPECT_EQ(std::vector<std::string>{"cfg.json"}, ListDir(dir.path()));
}

TEST(AtomicFile, DefaultModeFollowsTheUmask)
{
    TempDir dir;
    const std::string path = dir.Path("f");
    // 0640 is what a file created with 0666 gets under umask 027, since 0666 & ~027 = 0640.
    mode_t old = umask(027);
    uint32_t code = AtomicFileReplace(path.c_str(), {}, Text("x"));
    umask(old);
    ASSERT_EQ(0u, code);
    EXPECT_EQ(0640u, ModeOf(path));
}

TEST(AtomicFile, CopiesOwnerGroupAndModeOfAnotherFile)
{
    TempDir dir;
    const std::string path = dir.Path("f");
    WriteFile(path, "old");
    ASSERT_EQ(0, chmod(path.c_str(), 0604));
    // Only root can give a file an arbitrary owner and group, so other users check just the mode.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(path.c_str(), 4321, 8765));
    }
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    AtomicFileAttrs attrs;
    attrs.like = &st;
    ASSERT_EQ(0u, AtomicFileReplace(path.c_str(), attrs, Text("new")));
    EXPECT_EQ("new", ReadFile(path));
    struct stat now;
    ASSERT_EQ(0, stat(path.c_str(), &now));
    EXPECT_EQ(0604u, now.st_mode & 07777);
    // A new inode shows the target was replaced by another file, not rewritten in place.
    EXPECT_NE(st.st_ino, now.st_ino) << "a new file was moved in";
    if (root) {
        EXPECT_EQ(4321u, now.st_uid);
        EXPECT_EQ(8765u, now.st_gid);
    }
}

/* Another user's file keeps its owner, group and permission bits, so that its owner can still
 * write and remove it in a sticky folder; only set-user-ID and set-group-ID go where anyone
 * could have planted the file. */
TEST(AtomicFile, ForeignFileKeepsOwnerGroupAndMode)
{
    if (geteuid() != 0) GTEST_SKIP() << "a file of another user can be made only as root";
    const uid_t nobody = 65534;
    const gid_t group = 4242;
    struct Case {
        const char *name;
        mode_t folder;
        uid_t owner;
        mode_t mode;
        mode_t new_mode;
    };
    // The set-user-ID and set-group-ID bits are dropped only when a world-writable folder holds
    // another user's file, as in cases three and four. The sticky bit stays, so 07755 becomes
    // 01755.
    const Case cases[] = {
        {"sticky /tmp, another user's", 01777, nobody, 0664, 0664},
        {"sticky /tmp, private", 01777, nobody, 0600, 0600},
        {"sticky /tmp, set-ID and sticky bits", 01777, nobody, 07755, 01755},
        {"world-writable, not sticky", 0777, nobody, 06644, 0644},
        {"sticky /tmp, ours with set-ID", 01777, geteuid(), 06755, 06755},
        {"private folder, another user's set-ID", 0755, nobody, 06750, 06750},
    };
    for (const Case &c : cases) {
        TempDir dir;
        ASSERT_EQ(0, chmod(dir.path().c_str(), c.folder));
        const std::string path = dir.Path("update.message");
        WriteFile(path, "old");
        ASSERT_EQ(0, chown(path.c_str(), c.owner, group));
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        AtomicFileAttrs attrs;
        attrs.like = &st;
        ASSERT_EQ(0u, AtomicFileReplace(path.c_str(), attrs, Text("new"))) << c.name;
        EXPECT_EQ("new", ReadFile(path)) << c.name;
        struct stat now;
        ASSERT_EQ(0, stat(path.c_str(), &now));
        EXPECT_EQ(c.owner, now.st_uid) << c.name;
        EXPECT_EQ(group, now.st_gid) << c.name;
        EXPECT_EQ(c.new_mode, now.st_mode & 07777) << c.name;
        EXPECT_EQ(std::vector<std::string>{"update.message"}, ListDir(dir.path())) << c.name;
    }
}

TEST(AtomicFile, FolderIsSyncedOnceTheNewFileIsInPlace)
{
    TempDir dir;
    const std::string path = dir.Path("f");
    WriteFile(path, "old");
    struct stat folder;
    ASSERT_EQ(0, stat(dir.path().c_str(), &folder));
    std::vector<std::string> seen;  // what path holds each time its folder is synced
    // A sync counts only when its descriptor has the folder's device and inode. Each time it does,
    // the target's current content is recorded.
    g_on_fsync = [&](int fd) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_dev == folder.st_dev && st.st_ino == folder.st_ino)
            seen.push_back(ReadFile(path));
    };
    const uint32_t code = AtomicFileReplace(path.c_str(), {}, Text("new"));
    // The hook is cleared before checking, because it captures locals of this test.
    g_on_fsync = nullptr;
    EXPECT_EQ(0u, code);
    // Exactly one entry, "new", means the folder was synced once and only after the new file was
    // in place.
    EXPECT_EQ(std::vector<std::string>{"new"}, seen);
}

TEST(AtomicFile, FailedWriterLeavesOldFileAndNoTemporary)
{
    TempDir dir;
    const std::string path = dir.Path("f");
    WriteFile(path, "old\n");
    // The writer writes part of a text and then reports failure.
    uint32_t code = AtomicFileReplace(path.c_str(), {}, [](FILE *out) {
        fputs("half", out);
        return false;
    });
    EXPECT_EQ(ERR_WRITE_FAILED, code);
    EXPECT_EQ("old\n", ReadFile(path));
    EXPECT_EQ(std::vector<std::string>{"f"}, ListDir(dir.path()));
}

TEST(AtomicFile, FailedRenameRemovesTheTemporary)
{
    TempDir dir;
    const std::string target = dir.Path("busy");
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    // A non-empty folder at the target makes the final rename fail. The listing then shows the
    // temporary was removed.
    WriteFile(target + "/inside", "x");
    EXPECT_EQ(ERR_RENAME_FAILED, AtomicFileReplace(target.c_str(), {}, Text("new")));
    EXPECT_EQ(std::vector<std::string>{"busy"}, ListDir(dir.path()));
}

TEST(AtomicFile, TemporaryThatCannotBeMade)
{
    TempDir dir;
    EXPECT_EQ(ERR_OPEN_FAILED, AtomicFileReplace(dir.Path("missing/f").c_str(), {}, Text("x")));
    // A name of 4096 characters is far past what a file name can be, so no temporary can be
    // created next to it.
    const std::string longest = dir.path() + "/" + std::string(4096, 'n');
    EXPECT_EQ(ERR_OPEN_FAILED, AtomicFileReplace(longest.c_str(), {}, Text("x")));
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

}  // namespace
