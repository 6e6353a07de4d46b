/*
 * Tests the progress-record formatter, the state-file writer and the update-log line formatter. A
 * record is a letter, the value between colons, and six spaces. UPDTWriteStateFile rewrites an
 * existing regular file of the same owner in place, so a reader holding the descriptor sees each
 * record. It makes a fresh file in place of links, FIFOs and other users' files. LockHolder runs a
 * second process holding flock on the file, to show that a record is dropped with -2 while the
 * lock is held.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "status_files.h"
#include "temp_dir.h"

namespace {

using vexa::test::ReadFile;
using vexa::test::TempDir;
using vexa::test::WriteFile;

struct RecordCase {
    char letter;
    int value;
    const char *record;
};

TEST(ProgressRecord, FormatCapsAtHundredAndKeepsNegatives)
{
    // Values above 100 are capped at 100, so 150 becomes "C:100:      ". Negative values are kept
    // as they are.
    const RecordCase cases[] = {
        {'C', 150, "C:100:      "}, {'C', 100, "C:100:      "}, {'A', 10, "A:10:      "},
        {'P', -21, "P:-21:      "}, {'R', 0, "R:0:      "},      {'A', -21, "A:-21:      "},
        {'C', 35, "C:35:      "},
    };
    for (const auto &c : cases) {
        char buf[21];
        UPDTFormatProgress(buf, sizeof(buf), c.letter, c.value);
        EXPECT_STREQ(c.record, buf) << c.letter << " " << c.value;
    }
}

TEST(ProgressRecord, LongestRecordFitsItsBuffer)
{
    // 21 bytes are enough for the longest record: 'P', two colons, eleven characters of the most
    // negative int, six spaces and the terminator.
    char buf[21];
    // A result below the buffer size shows the record was not cut.
    EXPECT_LT(UPDTFormatProgress(buf, sizeof(buf), 'P', -2147483647 - 1), 21);
    EXPECT_STREQ("P:-2147483648:      ", buf);
}

TEST(StateFile, CreatesMissingFile)
{
    TempDir dir;
    const std::string path = dir.Path("update.progress");
    ASSERT_EQ(0, UPDTWriteStateFile(path.c_str(), "C:0:      ", 1));
    // The file is created missing and holds exactly the record, with nothing added.
    EXPECT_EQ("C:0:      ", ReadFile(path));
}

TEST(StateFile, RewritesInPlaceWithoutTruncating)
{
    TempDir dir;
    const std::string path = dir.Path("update.progress");
    ASSERT_EQ(0, UPDTWriteStateFile(path.c_str(), "C:100:      ", 1));
    ASSERT_EQ(0, UPDTWriteStateFile(path.c_str(), "R:0:      ", 1));
    // The file is not truncated. The old 12-byte record is overwritten by 10 bytes, so its last
    // two spaces remain.
    EXPECT_EQ("R:0:        ", ReadFile(path));
    ASSERT_EQ(0, UPDTWriteStateFile(path.c_str(), "P:-21:      ", 1));
    // A record as long as the file replaces its contents exactly.
    EXPECT_EQ("P:-21:      ", ReadFile(path));
}

TEST(StateFile, ReaderThatKeepsTheFileOpenSeesEveryRecord)
{
    // A poller opens the file once and reads it again through its descriptor: every record,
    // longer or shorter, reaches it there, and the file stays the same file with its owner
    // and mode (nothing of a temporary name stays behind).
    TempDir dir;
    const std::string path = dir.Path("update.progress");
    WriteFile(path, "A:10:      ");
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    struct stat before;
    ASSERT_EQ(0, stat(path.c_str(), &before));
    const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const struct {
        const char *record;
        const char *seen;
    } steps[] = {
        {"P:80:      ", "P:80:      "},
        {"P:100:      ", "P:100:      "},
        {"C:0:      ", "C:0:        "},
        {"R:0:      ", "R:0:        "},
    };
    for (const auto &step : steps) {
        ASSERT_EQ(0, UPDTWriteStateFile(path.c_str(), step.record, 1)) << step.record;
        char buf[64];
        // pread at offset 0 reads through the descriptor opened before the writes, so it only sees
        // writes made to this same inode.
        const ssize_t n = pread(reader, buf, sizeof buf, 0);
        EXPECT_EQ(step.seen, std::string(buf, n > 0 ? static_cast<size_t>(n) : 0)) << step.record;
    }
    close(reader);
    struct stat after;
    ASSERT_EQ(0, stat(path.c_str(), &after));
    // An unchanged inode, owner and mode show the file was rewritten, not replaced by another file
    // under the same name.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
    EXPECT_EQ(0640u, after.st_mode & 07777);
    // Only the one name remains, so no temporary file was left in the folder.
    EXPECT_EQ(std::vector<std::string>{"update.progress"}, vexa::test::ListDir(dir.path()));
}

TEST(StateFile, LinkedNameIsMadeAfreshNotWrittenThrough)
{
    // A name planted in /tmp that leads to another file: a symbolic link, or a hard link
    // (a second name of that very file). The record lands in a new file of its own.
    for (bool hard : {false, true}) {
        TempDir dir;
        const std::string target = dir.Path("victim");
        const std::string path = dir.Path("update.progress");
        WriteFile(target, "precious");
        ASSERT_EQ(0, hard ? link(target.c_str(), path.c_str()) : symlink(target.c_str(), path.c_str()));
        EXPECT_EQ(0, UPDTWriteStateFile(path.c_str(), "R:0:      ", 1)) << hard;
        // The target keeps its content, whether the name was a symbolic link or a second hard
        // link.
        EXPECT_EQ("precious", ReadFile(target)) << hard;
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st)) << hard;
        // path must now be a regular file with a single link, so it is neither a link nor the
        // target's second name.
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << hard;
        EXPECT_EQ("R:0:      ", ReadFile(path)) << hard;
    }
}

TEST(StateFile, FifoOrAnotherUsersFileIsMadeAfresh)
{
    // A FIFO would hang or swallow the record; in another user's file, that user could forge
    // records between ours.
    for (bool fifo : {true, false}) {
        if (!fifo && geteuid() != 0) continue;  // a file of another user can be made only as root
        TempDir dir;
        const std::string path = dir.Path("update.progress");
        if (fifo) {
            ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
        } else {
            WriteFile(path, "R:0:      planted");
            ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
        }
        EXPECT_EQ(0, UPDTWriteStateFile(path.c_str(), "A:10:      ", 1)) << fifo;
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st)) << fifo;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid()) << fifo;
        // The planted text is longer than the record, so an exact match proves a fresh file rather
        // than an in-place rewrite.
        EXPECT_EQ("A:10:      ", ReadFile(path)) << fifo;
    }
}

TEST(StateFile, UnopenablePathGivesMinusOne)
{
    TempDir dir;
    // A folder, a path through a missing folder and a null path each give -1.
    EXPECT_EQ(-1, UPDTWriteStateFile(dir.path().c_str(), "R:0:      ", 1));
    EXPECT_EQ(-1, UPDTWriteStateFile(dir.Path("no/such/folder").c_str(), "R:0:      ", 1));
    EXPECT_EQ(-1, UPDTWriteStateFile(nullptr, "R:0:      ", 1));
}

/* A second process holds the lock until told to let go. */
class LockHolder {
public:
    explicit LockHolder(const std::string &path)
    {
        // ready carries the child's lock result to the parent. Closing release's write end tells
        // the child to exit.
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = open(path.c_str(), O_RDWR);
            // The child sends 'n' when the open or the lock fails, so locked() reports false
            // instead of the test waiting forever.
            char c = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1) _exit(1);
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_fd_ = release[1];
        char c = 0;
        // Waiting for the child's byte ensures the lock is held before the test writes.
        locked_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~LockHolder()
    {
        // Closing the write end gives the child end-of-file, so it exits and waitpid returns.
        close(release_fd_);
        int status;
        waitpid(pid_, &status, 0);
    }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool locked_ = false;
};

TEST(StateFile, RecordDroppedWhileAnotherProcessHoldsTheLock)
{
    TempDir dir;
    const std::string path = dir.Path("update.progress");
    WriteFile(path, "C:70:      ");
    {
        LockHolder holder(path);
        ASSERT_TRUE(holder.locked());
        // Both values of the last argument give -2 while the lock is held, and the old record
        // stays.
        EXPECT_EQ(-2, UPDTWriteStateFile(path.c_str(), "R:0:      ", 1));
        EXPECT_EQ(-2, UPDTWriteStateFile(path.c_str(), "R:0:      ", 0));
        EXPECT_EQ("C:70:      ", ReadFile(path));
    }
    // The writer left nothing locked behind: the next record gets through.
    EXPECT_EQ(0, UPDTWriteStateFile(path.c_str(), "R:0:      ", 0));
    // The 10-byte record leaves the 11th byte of the old record, one space.
    EXPECT_EQ("R:0:       ", ReadFile(path));
}

TEST(UpdateLogLine, StampTabAndWholeText)
{
    // Forcing UTC makes the stamp independent of the machine's time zone.
    setenv("TZ", "UTC", 1);
    tzset();
    const time_t when = 1797111112;  // 2026/12/12 21:31:52 UTC
    char buf[64];
    UPDTFormatUpdateLogLine(buf, sizeof(buf), "Start of the update...", when);
    EXPECT_STREQ("2026/12/12 21:31:52\tStart of the update...", buf);

    const std::string text(1000, 'x');
    // The buffer has room for the 19-character stamp, the tab, the text and the terminator, with 3
    // bytes to spare.
    std::string line(text.size() + 24, '\0');
    int n = UPDTFormatUpdateLogLine(line.data(), line.size(), text.c_str(), when);
    // 1020 = 19 stamp characters + 1 tab + 1000 text characters, so the long text is not cut.
    EXPECT_EQ(1020, n);
    // The text starts at offset 20, right after the tab.
    EXPECT_EQ(text, std::string(line.c_str() + 20));
}

}  // namespace
