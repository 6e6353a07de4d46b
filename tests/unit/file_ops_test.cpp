/*
 * Tests three small file helpers and one argument check. VLIBCFileIsRegular follows symbolic links
 * and answers 1 only for a regular file. VLIBCFileTouch creates an empty file but leaves an
 * existing file's bytes and times alone, and it refuses directories, FIFOs, links and missing
 * folders. VLIBCHwVersionGet is only called with bad arguments.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "temp_dir.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_capability.h"

using vexa::test::ReadFile;
using vexa::test::TempDir;
using vexa::test::WriteFile;

namespace {

TEST(FileIsRegular, OnlyRegularFiles)
{
    TempDir dir;
    const std::string file = dir.Path("f"), link = dir.Path("l"), dangling = dir.Path("d");
    WriteFile(file, "x");
    ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
    ASSERT_EQ(0, symlink(dir.Path("none").c_str(), dangling.c_str()));
    EXPECT_EQ(1, VLIBCFileIsRegular(file.c_str()));
    // A link to a file counts. A dangling link, a directory, a missing or empty path and null all
    // give 0.
    EXPECT_EQ(1, VLIBCFileIsRegular(link.c_str()));
    EXPECT_EQ(0, VLIBCFileIsRegular(dangling.c_str()));
    EXPECT_EQ(0, VLIBCFileIsRegular(dir.path().c_str()));
    EXPECT_EQ(0, VLIBCFileIsRegular(dir.Path("none").c_str()));
    EXPECT_EQ(0, VLIBCFileIsRegular(""));
    EXPECT_EQ(0, VLIBCFileIsRegular(nullptr));
}

TEST(FileTouch, CreatesAnEmptyFile)
{
    TempDir dir;
    const std::string file = dir.Path("marker");
    EXPECT_EQ(0, VLIBCFileTouch(file.c_str()));
    EXPECT_EQ(1, VLIBCFileIsRegular(file.c_str()));
    EXPECT_EQ("", ReadFile(file));
}

TEST(FileTouch, LeavesAnExistingFileAlone)
{
    TempDir dir;
    const std::string file = dir.Path("marker");
    WriteFile(file, "content");
    // The times are set far in the past so that any update by the touch would show.
    struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
    EXPECT_EQ(0, VLIBCFileTouch(file.c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(1000000, st.st_mtim.tv_sec);
    EXPECT_EQ(1000000, st.st_atim.tv_sec);
    EXPECT_EQ("content", ReadFile(file));
}

TEST(FileTouch, RefusesWhatIsNoRegularFile)
{
    TempDir dir;
    EXPECT_EQ(-1, VLIBCFileTouch(dir.path().c_str()));

    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Opening a FIFO for writing can block until a reader opens it; the call must return -1
    // instead.
    EXPECT_EQ(-1, VLIBCFileTouch(fifo.c_str())) << "and does not wait for a reader";

    // A planted link is not followed: its target is not created.
    const std::string link = dir.Path("link"), target = dir.Path("target");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    EXPECT_EQ(-1, VLIBCFileTouch(link.c_str()));
    EXPECT_EQ(0, VLIBCFileIsRegular(target.c_str()));

    EXPECT_EQ(-1, VLIBCFileTouch(dir.Path("missing/marker").c_str()));

    // The record is cleared so that the code and file checked below must come from this call.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(-1, VLIBCFileTouch(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_STREQ("lib/file/file_touch.cpp", VLIBCErrGetFile());
}

TEST(HwVersionGet, BadArguments)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(-1, VLIBCHwVersionGet(nullptr, 32));
    // Zero and negative sizes are refused, and the buffer keeps its 'x'.
    EXPECT_EQ(-1, VLIBCHwVersionGet(buf, 0));
    EXPECT_EQ(-1, VLIBCHwVersionGet(buf, -1));
    EXPECT_EQ('x', buf[0]);
}

}  // namespace
