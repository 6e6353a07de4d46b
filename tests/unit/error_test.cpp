/*
 * Checks the library's error record and its log appender, VLIBCErrorLogSet. A failed call stores a
 * code together with the source file and line that set it, and a later successful call must not
 * clear it. VLIBC_ERR_FMT with VLIBC_ERR_ARGS prints that record. The log tests cover text written
 * as given with one newline added, open failures, and a write to /dev/full that fails only when
 * flushed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"
#include "vlibc_error.h"

namespace {


TEST(ErrorRecord, FailureStaysAfterLaterSuccess)
{
    vexa::test::TempDir dir;
    ASSERT_EQ(-1, VLIBCErrorLogSet(nullptr, "x"));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_STREQ("lib/error/error_log_set.cpp", VLIBCErrGetFile());
    EXPECT_GT(VLIBCErrGetLine(), 0);
    ASSERT_EQ(0, VLIBCErrorLogSet(dir.Path("log").c_str(), "ok"));
    // The successful call above left the earlier failure code in place.
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
}

TEST(ErrorRecord, PrintsFourUpperHexDigits)
{
    VLIBCErrSet(ERR_BAD_PARAMETER, "f.cpp", 12);
    char buf[64];
    snprintf(buf, sizeof buf, VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    // The code prints as 0x plus four upper-case hex digits, followed by file:line.
    EXPECT_STREQ("[0x0D00 f.cpp:12]", buf);
}

TEST(ErrorLogSet, AppendsExactlyOneNewlineAndKeepsPercent)
{
    vexa::test::TempDir dir;
    const std::string log = dir.Path("sub.log");
    ASSERT_EQ(0, VLIBCErrorLogSet(log.c_str(), "first %d"));
    ASSERT_EQ(0, VLIBCErrorLogSet(log.c_str(), "second\n"));
    // "first %d" is copied rather than used as a format, and "second\n" still gains a newline of
    // its own, so the file ends in a blank line.
    EXPECT_EQ("first %d\nsecond\n\n", vexa::test::ReadFile(log));
}

TEST(ErrorLogSet, Failures)
{
    vexa::test::TempDir dir;
    EXPECT_EQ(-1, VLIBCErrorLogSet(dir.Path("x").c_str(), nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETER, VLIBCErrGet());
    EXPECT_EQ(-1, VLIBCErrorLogSet(dir.Path("missing/x").c_str(), "t"));
    EXPECT_EQ(ERR_OPEN_FAILED, VLIBCErrGet());
    // A directory path cannot be opened for appending either.
    EXPECT_EQ(-1, VLIBCErrorLogSet(dir.path().c_str(), "t"));
    EXPECT_EQ(ERR_OPEN_FAILED, VLIBCErrGet());
}

/* A full disk takes the line into the stream and refuses it only when the stream is flushed. */
TEST(ErrorLogSet, LineThatNeverReachesTheFileFails)
{
    // Clearing the record first proves that the code and file checked below come from this call.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(-1, VLIBCErrorLogSet("/dev/full", "lost"));
    EXPECT_EQ(ERR_WRITE_FAILED, VLIBCErrGet());
    EXPECT_STREQ("lib/error/error_log_set.cpp", VLIBCErrGetFile());
    // A file that has nothing to sync takes the line all the same.
    EXPECT_EQ(0, VLIBCErrorLogSet("/dev/null", "kept"));
}

}  // namespace
