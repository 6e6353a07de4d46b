/*
 * Checks how CreateFreshFile treats whatever already sits at its path. A planted symlink is
 * replaced by a new regular file with exactly the asked mode, and the link's target keeps its
 * bytes. An existing file is swapped for a new empty inode rather than truncated. A directory or a
 * null path makes the call fail. Each test builds its fixtures in a TempDir, and LinkStatus uses
 * lstat so that a link at the path is seen as a link and not as its target.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fresh_file.h"
#include "temp_dir.h"

using vexa::CreateFreshFile;
using vexa::test::ReadFile;
using vexa::test::TempDir;
using vexa::test::WriteFile;

namespace {

struct stat LinkStatus(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st;
}

TEST(FreshFile, APlantedLinkIsReplacedAndItsTargetUntouched)
{
    TempDir dir;
    const std::string target = dir.Path("target"), scratch = dir.Path("scratch");
    WriteFile(target, "keep me");
    ASSERT_EQ(0, symlink(target.c_str(), scratch.c_str()));

    // The mode 0600 must come out exactly; it is checked below against the permission bits masked
    // out of st_mode.
    vexa::UniqueFd fd = CreateFreshFile(scratch.c_str(), 0600);
    ASSERT_TRUE(fd);
    ASSERT_EQ(3, write(fd.get(), "new", 3));
    fd.reset();

    EXPECT_EQ("keep me", ReadFile(target));
    const struct stat st = LinkStatus(scratch);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("new", ReadFile(scratch));
}

TEST(FreshFile, AnOldFileIsNotReused)
{
    TempDir dir;
    const std::string scratch = dir.Path("scratch");
    WriteFile(scratch, "old lines\n");
    // The inode number taken before the call is compared afterwards, to prove the path now names a
    // different file.
    const ino_t old_inode = LinkStatus(scratch).st_ino;
    std::string keep = dir.Path("old");  // keeps the old inode alive so it cannot be reused
    ASSERT_EQ(0, link(scratch.c_str(), keep.c_str()));

    ASSERT_TRUE(CreateFreshFile(scratch.c_str(), 0644));
    EXPECT_EQ("", ReadFile(scratch));
    EXPECT_NE(old_inode, LinkStatus(scratch).st_ino);
    EXPECT_EQ("old lines\n", ReadFile(keep));
}

TEST(FreshFile, WhatCannotBeRemovedIsAFailure)
{
    TempDir dir;
    const std::string folder = dir.Path("folder");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    EXPECT_FALSE(CreateFreshFile(folder.c_str(), 0600));
    // A directory at the path cannot be removed, so the call fails and leaves errno at EISDIR.
    EXPECT_EQ(EISDIR, errno);
    EXPECT_FALSE(CreateFreshFile(nullptr, 0600));
}

}  // namespace
