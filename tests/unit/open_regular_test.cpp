/*
 * Checks that OpenRegularNoFollow opens a plain file for reading and refuses every other kind of
 * path with its own errno. A symlink fails with ELOOP even when its target is a regular file, a
 * FIFO or a directory fails with EINVAL, and a missing name fails with ENOENT.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "open_regular.h"
#include "temp_dir.h"

namespace {

using vexa::test::TempDir;
using vexa::test::WriteFile;

TEST(OpenRegularNoFollow, OnlyARegularFileOfItsOwnName)
{
    TempDir dir;
    const std::string file = dir.Path("record");
    WriteFile(file, "k=v\n");
    const std::string link = dir.Path("link");
    ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
    // Nobody writes into the FIFO: an open that waited for a writer would never return.
    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

    vexa::UniqueFile in = vexa::OpenRegularNoFollow(file.c_str());
    ASSERT_TRUE(in);
    char buf[8] = "";
    EXPECT_STREQ("k=v\n", fgets(buf, sizeof(buf), in.get()));

    const struct {
        std::string path;
        int error;
    } refused[] = {{link, ELOOP}, {fifo, EINVAL}, {dir.path(), EINVAL}, {dir.Path("none"), ENOENT}};
    for (const auto &c : refused) {
        // errno is cleared first so that a value left from an earlier case cannot satisfy the
        // check.
        errno = 0;
        EXPECT_FALSE(vexa::OpenRegularNoFollow(c.path.c_str())) << c.path;
        EXPECT_EQ(c.error, errno) << c.path;
    }
}

}  // namespace
