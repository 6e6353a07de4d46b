/*
 * Tests the per-thread lock table: its fixed entries, VLIBCFileLockTableCloseAll, and what happens
 * at thread exit and after fork. PipeLock supplies a stream whose closing can be seen from the
 * pipe's read end. Each test stores such streams in table entries and then checks that the library
 * closed them. Counts changed by hand are reset afterwards, since the table belongs to the thread
 * and outlives each test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "vlibc_error.h"
#include "vlibc_file.h"

namespace {

// A lock stream on the write end of a pipe: the read end sees end of file exactly when
// every copy of the stream has been closed.
struct PipeLock {
    int read_fd = -1;
    FILE *stream = nullptr;
    PipeLock()
    {
        int fds[2];
        // On failure read_fd stays -1 and stream stays null, and each test asserts that stream is
        // set.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        read_fd = fds[0];
        // The destructor does not close the stream; closing it is left to the code under test.
        stream = fdopen(fds[1], "w");
    }
    ~PipeLock()
    {
        if (read_fd >= 0) close(read_fd);
    }
    bool WriterClosed() const
    {
        char c;
        // read returns 0 only at end of file. While a writer stays open and nothing was written,
        // it blocks instead of returning false.
        return read(read_fd, &c, 1) == 0;
    }
};

TEST(FileLockTable, HoldsTheLocksInOrder)
{
    VLIBCFileLock *table = VLIBCFileLockTableGet();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(table, VLIBCFileLockTableGet()) << "one table per thread";
    // The ids are distinct with the low four bits clear, and entry 28 ends the table with id 0 and
    // an empty path. Each entry before it starts with no stream, mode 0 and count 0.
    EXPECT_EQ(0x800u, table[0].id);
    EXPECT_STREQ("/run/vexasdk/lock/lock_vexainfo", table[0].path);
    EXPECT_EQ(0x40u, table[5].id);
    EXPECT_STREQ("/run/vexasdk/lock/lock_sshd_refernce", table[26].path);
    EXPECT_EQ(0x80000000u, table[27].id);
    EXPECT_STREQ("/run/vexasdk/lock/lock_sftp_currlog", table[27].path);
    EXPECT_EQ(0u, table[28].id);
    EXPECT_STREQ("", table[28].path);
    std::set<uint32_t> ids;
    for (int i = 0; i < VLIBC_FILE_LOCK_TABLE_SIZE - 1; ++i) {
        EXPECT_EQ(nullptr, table[i].stream);
        EXPECT_EQ(0, table[i].mode);
        EXPECT_EQ(0, table[i].count);
        EXPECT_EQ(0u, table[i].id & 0xF) << "the low bits name no lock";
        ids.insert(table[i].id);
    }
    EXPECT_EQ(28u, ids.size());
}

TEST(FileLockTable, CloseAllClosesAndClears)
{
    VLIBCFileLock *table = VLIBCFileLockTableGet();
    ASSERT_NE(nullptr, table);
    PipeLock a, b;
    ASSERT_NE(nullptr, a.stream);
    ASSERT_NE(nullptr, b.stream);
    table[3].stream = a.stream;
    table[3].mode = 2;
    table[3].count = 1;
    table[27].stream = b.stream;
    EXPECT_EQ(0, VLIBCFileLockTableCloseAll());
    EXPECT_EQ(nullptr, table[3].stream);
    EXPECT_EQ(0, table[3].mode);
    EXPECT_EQ(nullptr, table[27].stream);
    EXPECT_TRUE(a.WriterClosed());
    EXPECT_TRUE(b.WriterClosed());
    // The count is reset by hand, since close-all is checked here only for clearing stream and
    // mode.
    table[3].count = 0;
    EXPECT_EQ(0, VLIBCFileLockTableCloseAll()) << "nothing open is fine";
}

TEST(FileLockTable, FailedCloseIsReportedAndTheWalkGoesOn)
{
    FILE *full = fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    // A 64-byte buffer holds the write, so the error appears only when the stream is flushed at
    // close.
    ASSERT_EQ(0, setvbuf(full, nullptr, _IOFBF, 64));
    ASSERT_EQ(1, fwrite("x", 1, 1, full));  // buffered: fails at close
    VLIBCFileLock *table = VLIBCFileLockTableGet();
    ASSERT_NE(nullptr, table);
    PipeLock later;
    table[1].stream = full;
    table[2].stream = later.stream;
    // The failed close gives -1, yet entry 1 is cleared and entry 2 is still closed.
    EXPECT_EQ(-1, VLIBCFileLockTableCloseAll());
    EXPECT_EQ(nullptr, table[1].stream);
    EXPECT_EQ(nullptr, table[2].stream);
    EXPECT_TRUE(later.WriterClosed());
}

TEST(FileLockTable, EachThreadHasItsOwnAndThreadExitClosesIt)
{
    VLIBCFileLock *mine = VLIBCFileLockTableGet();
    PipeLock lock;
    ASSERT_NE(nullptr, lock.stream);
    VLIBCFileLock *theirs = nullptr;
    std::thread t([&] {
        theirs = VLIBCFileLockTableGet();
        // The other thread's table receives the stream. After join the writer must be closed even
        // though no one called close-all.
        if (theirs) theirs[4].stream = lock.stream;
    });
    t.join();
    ASSERT_NE(nullptr, theirs);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(nullptr, mine[4].stream);
    EXPECT_TRUE(lock.WriterClosed()) << "the thread's table is closed when it ends";
}

TEST(FileLockTable, ForkedChildDropsTheLocks)
{
    VLIBCFileLock *table = VLIBCFileLockTableGet();
    ASSERT_NE(nullptr, table);
    PipeLock lock;
    ASSERT_NE(nullptr, lock.stream);
    table[7].stream = lock.stream;
    table[7].mode = 1;
    table[7].count = 3;
    const int fd = fileno(lock.stream);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        VLIBCFileLock *child = VLIBCFileLockTableGet();
        // The child sees its table at the same address but cleared, with the descriptor already
        // closed, while the parent's entry checked below stays.
        bool ok = child == table && child[7].stream == nullptr && child[7].mode == 0 &&
                  child[7].count == 0 && fcntl(fd, F_GETFD) == -1;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The parent keeps its lock.
    EXPECT_EQ(lock.stream, table[7].stream);
    EXPECT_EQ(1, table[7].mode);
    EXPECT_EQ(0, VLIBCFileLockTableCloseAll());
    EXPECT_TRUE(lock.WriterClosed());
    // The count is cleared by hand, as in the close-all test.
    table[7].count = 0;
}

}  // namespace
