/* Version records: parsing of a patch's VERSION file and of a system root, and the pure rules. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"
#include "version_info.h"

using vexa::test::TempDir;
using vexa::test::WriteFile;

namespace {

// A complete VERSION file holding every key the patch parser needs; text values are quoted and the
// sizes are not. Most cases below differ from it in one line made by WithLine, so each case's
// result follows from that one line.
const std::string kPatchBase =
    "unique=\"vexa_x86_ds920\"\n"
    "productversion=\"6.0\"\n"
    "majorversion=\"6\"\n"
    "minorversion=\"0\"\n"
    "buildphase=\"0\"\n"
    "buildnumber=\"7321\"\n"
    "extractsize=400000\n"
    "packageextractsize=512000\n"
    "indexdbextractsize=1000\n"
    "vexahdpackimgextractsize=0\n";

/* The base file with one key's line replaced (or removed when line is empty). */
std::string WithLine(const std::string &base, const std::string &key, const std::string &line)
{
    // Walks base one newline-ended line at a time and copies each line unless it starts with
    // "key=". Both bases used here end every line, the last included, with a newline.
    std::string out;
    size_t pos = 0;
    while (pos < base.size()) {
        size_t end = base.find('\n', pos);
        std::string l = base.substr(pos, end - pos);
        // The match is on "key=" from column 0. So replacing "extractsize" leaves the
        // "packageextractsize=" and "indexdbextractsize=" lines alone, and "buildnumber" does not
        // match a longer key such as "buildnumberx=".
        if (l.compare(0, key.size() + 1, key + "=") == 0) {
            // An empty line drops the key. Any other line replaces it, and it need not keep the
            // quoting, so "buildnumber=0" swaps a quoted value for an unquoted one.
            if (!line.empty()) out += line + "\n";
        } else {
            out += l + "\n";
        }
        pos = end + 1;
    }
    return out;
}

// rc is the expected return value. err is the expected error code, checked only when rc is not 0.
struct PatchCase {
    const char *name;
    std::string content;
    int rc;
    int err;
};

TEST(AnalysisVersion, PatchRecordCases)
{
    // A megabyte of digits. The 23-digit size in the CRLF test below is accepted and saturates to
    // INT64_MAX, so this case's error 7 comes from the value's length, not from its range.
    const std::string big(1 << 20, '7');
    // Error 9 marks a unique that is missing, over 128 characters or unreadable. Error 7 marks any
    // other required key that is missing or bad. productversion is optional: without it, or at 33
    // characters, the record still loads. The binary case's explicit length of 16 keeps the NUL
    // bytes and stops after "unique", so it has no complete unique line.
    const PatchCase cases[] = {
        {"base", kPatchBase, 0, 0},
        {"no unique", WithLine(kPatchBase, "unique", ""), -1, 9},
        {"no major", WithLine(kPatchBase, "majorversion", ""), -1, 7},
        {"no minor", WithLine(kPatchBase, "minorversion", ""), -1, 7},
        {"no phase", WithLine(kPatchBase, "buildphase", ""), -1, 7},
        {"no product", WithLine(kPatchBase, "productversion", ""), 0, 0},
        {"no build", WithLine(kPatchBase, "buildnumber", ""), -1, 7},
        {"no extract", WithLine(kPatchBase, "extractsize", ""), -1, 7},
        {"no package", WithLine(kPatchBase, "packageextractsize", ""), -1, 7},
        {"no indexdb", WithLine(kPatchBase, "indexdbextractsize", ""), -1, 7},
        {"no hdpack", WithLine(kPatchBase, "vexahdpackimgextractsize", ""), -1, 7},
        {"build of nine chars", WithLine(kPatchBase, "buildnumber", "buildnumber=123456789"), -1, 7},
        {"build 0", WithLine(kPatchBase, "buildnumber", "buildnumber=0"), -1, 7},
        {"build letters", WithLine(kPatchBase, "buildnumber", "buildnumber=abc"), -1, 7},
        {"major five chars", WithLine(kPatchBase, "majorversion", "majorversion=10000"), -1, 7},
        {"version code 99", WithLine(WithLine(kPatchBase, "majorversion", "majorversion=0"),
                                     "minorversion", "minorversion=99"), -1, 7},
        {"unique 129 chars", WithLine(kPatchBase, "unique", "unique=" + std::string(129, 'u')),
         -1, 9},
        {"size of a megabyte", WithLine(kPatchBase, "extractsize", "extractsize=" + big), -1, 7},
        {"product too long",
         WithLine(kPatchBase, "productversion", "productversion=" + std::string(33, 'p')), 0, 0},
        {"binary", std::string("\x7f" "ELF\0\0\x01\x02\n\0unique=x\n", 16), -1, 9},
        {"empty value", WithLine(kPatchBase, "majorversion", "majorversion="), -1, 7},
    };
    for (const auto &c : cases) {
        // A fresh folder per case, so no VERSION from an earlier case is seen.
        TempDir dir;
        WriteFile(dir.Path("VERSION"), c.content);
        PatchVersionInfo info{};
        // -77 is a marker: a successful call must leave err as it was, which the next check tests.
        int err = -77;
        EXPECT_EQ(GetPatchVersionInfo(dir.path().c_str(), &info, &err), c.rc) << c.name;
        EXPECT_EQ(err, c.rc == 0 ? -77 : c.err) << c.name;
    }
}

TEST(AnalysisVersion, PatchRecordFields)
{
    TempDir dir;
    WriteFile(dir.Path("VERSION"), kPatchBase);
    PatchVersionInfo info{};
    int err = 0;
    ASSERT_EQ(GetPatchVersionInfo(dir.path().c_str(), &info, &err), 0);
    EXPECT_STREQ(info.unique, "vexa_x86_ds920");
    EXPECT_STREQ(info.product_version, "6.0");
    EXPECT_EQ(info.major, 6);
    EXPECT_EQ(info.minor, 0);
    EXPECT_EQ(info.build_phase, 0);
    EXPECT_EQ(info.build_number, 7321);
    // The version code is built from major and minor: 6 * 100 + 0 = 600.
    EXPECT_EQ(info.version_code, 600);
    EXPECT_EQ(info.extract_size, 400000);
    EXPECT_EQ(info.package_extract_size, 512000);
    EXPECT_EQ(info.indexdb_extract_size, 1000);
    EXPECT_EQ(info.hdpack_img_extract_size, 0);
}

TEST(AnalysisVersion, PatchRecordCrlfRepeatsSignsAndLetters)
{
    TempDir dir;
    std::string text =
        "unique=Vexa_X\r\nmajorversion=+5\r\nminorversion=105\r\nbuildphase=beta\r\n"
        "buildnumber=7321rc\r\nbuildnumber=9999\r\nextractsize=-12\r\n"
        "packageextractsize=99999999999999999999999\r\nindexdbextractsize=1k\r\n"
        "vexahdpackimgextractsize=0";
    WriteFile(dir.Path("VERSION"), text);
    PatchVersionInfo info{};
    int err = 0;
    ASSERT_EQ(GetPatchVersionInfo(dir.path().c_str(), &info, &err), 0);
    EXPECT_STREQ(info.unique, "Vexa_X");
    EXPECT_EQ(info.major, 5);
    EXPECT_EQ(info.minor, 105);
    // 505 = 5 * 100 + 105 % 100. A minor over 99 adds only its last two digits, as
    // VersionCodeOf(6, 105) = 605 also shows.
    EXPECT_EQ(info.version_code, 505);
    // "beta" has no leading digits, so it reads as 0.
    EXPECT_EQ(info.build_phase, 0);
    EXPECT_EQ(info.build_number, 7321); /* first occurrence wins */
    // A negative size is not rejected for a patch.
    EXPECT_EQ(info.extract_size, -12);
    EXPECT_EQ(info.package_extract_size, INT64_MAX);
    // "1k" reads as 1 because reading stops at the letter.
    EXPECT_EQ(info.indexdb_extract_size, 1);
    // The file has no productversion line, so the field stays empty.
    EXPECT_STREQ(info.product_version, "");
}

TEST(AnalysisVersion, PatchFileItself)
{
    TempDir dir;
    PatchVersionInfo info{};
    int err = 0;
    /* Missing. */
    EXPECT_EQ(GetPatchVersionInfo(dir.path().c_str(), &info, &err), -1);
    EXPECT_EQ(err, 7);
    /* Empty. */
    WriteFile(dir.Path("VERSION"), "");
    err = 0;
    EXPECT_EQ(GetPatchVersionInfo(dir.path().c_str(), &info, &err), -1);
    EXPECT_EQ(err, 7);
    /* Without the owner's read permission (checked on the mode, so also for root). */
    WriteFile(dir.Path("VERSION"), kPatchBase);
    // Mode 0244 takes away only the owner's read bit. The call fails on the mode itself, even for
    // a caller that could open the file anyway.
    ASSERT_EQ(chmod(dir.Path("VERSION").c_str(), 0244), 0);
    err = 0;
    EXPECT_EQ(GetPatchVersionInfo(dir.path().c_str(), &info, &err), -1);
    EXPECT_EQ(err, 7);
    /* A directory. */
    TempDir other;
    // A folder named VERSION fails with the same code as a missing file.
    std::filesystem::create_directory(other.Path("VERSION"));
    err = 0;
    EXPECT_EQ(GetPatchVersionInfo(other.path().c_str(), &info, &err), -1);
    EXPECT_EQ(err, 7);
}

TEST(AnalysisVersion, BadParametersLeaveErr)
{
    PatchVersionInfo patch{};
    SystemVersionInfo sys{};
    int err = -5;
    EXPECT_EQ(GetPatchVersionInfo(nullptr, &patch, &err), -1);
    EXPECT_EQ(GetPatchVersionInfo("/x", nullptr, &err), -1);
    EXPECT_EQ(GetPatchVersionInfo("/x", &patch, nullptr), -1);
    EXPECT_EQ(GetSystemVersionInfo(nullptr, &sys, &err), -1);
    EXPECT_EQ(GetSystemVersionInfo("/", nullptr, &err), -1);
    EXPECT_EQ(GetSystemVersionInfo("/", &sys, nullptr), -1);
    // Every call gets a null argument and returns -1 without writing err, including the calls
    // where err is a valid pointer.
    EXPECT_EQ(err, -5);
}

/* A system root below a temporary folder, as "/tmpRoot" is for a mounted disk. */
struct SystemRoot {
    // The root must outlive the call, since the parser reads etc.defaults/vexainfo.conf and
    // etc.defaults/VERSION below it.
    TempDir dir;
    SystemRoot(const std::string &info, const std::string &version)
    {
        std::filesystem::create_directories(dir.Path("etc.defaults"));
        WriteFile(dir.Path("etc.defaults/vexainfo.conf"), info);
        // An empty version text means no VERSION file at all, which gives the "no VERSION" cases.
        if (!version.empty()) WriteFile(dir.Path("etc.defaults/VERSION"), version);
    }
};

/* A text with NUL bytes in it. */
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    // N - 1 drops only the literal's closing NUL; the NUL bytes inside the text are kept.
    return std::string(text, N - 1);
}

// System version 5.2, phase 0, build 5644, giving version code 502.
const std::string kSysVersion =
    "majorversion=\"5\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"5644\"\n";

// Error 8 marks a bad vexainfo.conf and error 6 a bad VERSION. "no unique, no VERSION" gives 8, so
// the info file is judged first. Letters in buildphase read as 0 and pass, but 17 digits fail on
// length. A code of 99 fails and 100 passes. In the repeated-key case the leading buildnumber=0
// wins, so the record fails.
TEST(AnalysisVersion, SystemRecordCases)
{
    const struct {
        const char *name;
        std::string info;
        std::string version;
        int rc;
        int err;
    } cases[] = {
        {"base", "unique=\"vexa_x86\"\n", kSysVersion, 0, 0},
        {"no unique, no VERSION", "os_name=Orvix\n", "", -1, 8},
        {"unique too long", "unique=" + std::string(129, 'x') + "\n", kSysVersion, -1, 8},
        {"no VERSION", "unique=a\n", "", -1, 6},
        {"no major", "unique=a\n", WithLine(kSysVersion, "majorversion", ""), -1, 6},
        {"no minor", "unique=a\n", WithLine(kSysVersion, "minorversion", ""), -1, 6},
        {"no phase", "unique=a\n", WithLine(kSysVersion, "buildphase", ""), -1, 6},
        {"no build", "unique=a\n", WithLine(kSysVersion, "buildnumber", ""), -1, 6},
        {"build 0", "unique=a\n", WithLine(kSysVersion, "buildnumber", "buildnumber=0"), -1, 6},
        {"code 99", "unique=a\n",
         WithLine(WithLine(kSysVersion, "majorversion", "majorversion=0"), "minorversion",
                  "minorversion=99"),
         -1, 6},
        {"code 100", "unique=a\n",
         WithLine(WithLine(kSysVersion, "majorversion", "majorversion=1"), "minorversion",
                  "minorversion=0"),
         0, 0},
        {"phase letters", "unique=a\n", WithLine(kSysVersion, "buildphase", "buildphase=abc"), 0,
         0},
        {"phase 17 chars", "unique=a\n",
         WithLine(kSysVersion, "buildphase", "buildphase=" + std::string(17, '1')), -1, 6},
        {"major five chars", "unique=a\n",
         WithLine(kSysVersion, "majorversion", "majorversion=10000"), -1, 6},
        {"empty info", "", kSysVersion, -1, 8},
        {"binary info", Bytes("\x7f" "ELF\0\0\x01\x02\n\0unique=a\n"), kSysVersion, -1, 8},
        {"binary VERSION", "unique=a\n", Bytes("\x7f" "ELF\0\0\x01\x02\n\0majorversion=6\n"), -1,
         6},
        {"CRLF, signs and trailing letters", "unique=a\r\n",
         "majorversion=+6\r\nminorversion=0x\r\nbuildphase=-1\r\nbuildnumber=7321rc\r\n", 0, 0},
        {"repeated key: the first counts", "unique=a\n", "buildnumber=0\n" + kSysVersion, -1, 6},
    };
    for (const auto &c : cases) {
        SystemRoot root(c.info, c.version);
        /* Paths below the root are cut at 127 characters. */
        if (root.dir.path().size() > 90) GTEST_SKIP() << "temporary folder path too long";
        SystemVersionInfo info{};
        int err = -77;
        EXPECT_EQ(GetSystemVersionInfo(root.dir.path().c_str(), &info, &err), c.rc) << c.name;
        EXPECT_EQ(err, c.rc == 0 ? -77 : c.err) << c.name;
    }
}

TEST(AnalysisVersion, SystemRecordFieldsAndDefaults)
{
    SystemRoot root("unique=\"vexa_x86\"\r\n", kSysVersion);
    if (root.dir.path().size() > 90) GTEST_SKIP() << "temporary folder path too long";
    SystemVersionInfo info{};
    int err = 0;
    ASSERT_EQ(GetSystemVersionInfo(root.dir.path().c_str(), &info, &err), 0);
    EXPECT_STREQ(info.unique, "vexa_x86");
    // vexainfo.conf names no os_name, so the default "Orvix" is reported.
    EXPECT_STREQ(info.os_name, "Orvix");
    EXPECT_STREQ(info.product_version, "");
    EXPECT_EQ(info.major, 5);
    EXPECT_EQ(info.minor, 2);
    EXPECT_EQ(info.version_code, 502);
    EXPECT_EQ(info.build_number, 5644);

    SystemRoot named("unique=a\nos_name=Vexa\n", kSysVersion + "productversion=5.2\n");
    // info is reused without clearing, so only the fields this call fills are checked.
    ASSERT_EQ(GetSystemVersionInfo(named.dir.path().c_str(), &info, &err), 0);
    EXPECT_STREQ(info.os_name, "Vexa");
    EXPECT_STREQ(info.product_version, "5.2");

    /* Values that do not fit count as unreadable: the defaults apply. */
    SystemRoot long_values("unique=a\nos_name=OrvixPlus\n",
                           kSysVersion + "productversion=" + std::string(33, '9') + "\n");
    ASSERT_EQ(GetSystemVersionInfo(long_values.dir.path().c_str(), &info, &err), 0);
    EXPECT_STREQ(info.os_name, "Orvix");
    EXPECT_STREQ(info.product_version, "");
}

// The cases show the conversion rules: an optional sign, digits up to the first other character,
// no leading spaces, 0 when no digit is read, and clamping at the int64 limits instead of
// wrapping. Null reads as 0, and the 32-bit form clamps to the int32 limits.
TEST(AnalysisVersion, NumberConversion)
{
    const struct {
        const char *text;
        int64_t value;
    } cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"42abc", 42},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {" 5", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-99999999999999999999999", INT64_MIN},
    };
    for (const auto &c : cases) EXPECT_EQ(VersionParseNumber(c.text), c.value) << c.text;
    EXPECT_EQ(VersionParseNumber(nullptr), 0);
    EXPECT_EQ(VersionParseNumber32("99999999999"), INT32_MAX);
    EXPECT_EQ(VersionParseNumber32("-99999999999"), INT32_MIN);
}

TEST(AnalysisVersion, VersionCodeAndValidity)
{
    // The code is major * 100 + minor % 100, with C's signed remainder: 600 + 5 = 605, and 500 +
    // (-3) = 497.
    EXPECT_EQ(VersionCodeOf(6, 105), 605);
    EXPECT_EQ(VersionCodeOf(5, -3), 497);
    EXPECT_EQ(VersionCodeOf(1, 0), 100);
    // A record fails when its build is 0 or its code is below 100. A build of -1 passes.
    EXPECT_FALSE(VersionRecordValid(0, 600));
    EXPECT_FALSE(VersionRecordValid(5644, 99));
    EXPECT_TRUE(VersionRecordValid(5644, 100));
    EXPECT_TRUE(VersionRecordValid(-1, 100));
}

TEST(AnalysisVersion, SameModelIgnoresAsciiCaseOnly)
{
    EXPECT_TRUE(VersionSameModel("vexa_x86_DS920", "VEXA_x86_ds920"));
    EXPECT_FALSE(VersionSameModel("vexa_x86_ds920", "vexa_x86_ds918"));
    EXPECT_FALSE(VersionSameModel("vexa", "vexa_x86"));
    std::string a(128, 'a'), b(128, 'A');
    // Only the first 128 characters are compared: the strings differ only at index 128, yet they
    // count as the same model.
    EXPECT_TRUE(VersionSameModel((a + "x").c_str(), (b + "y").c_str()));
    // Case is folded only for ASCII letters; other bytes must match exactly.
    EXPECT_FALSE(VersionSameModel("\xc3\xa9", "\xc3\x89")); /* é and É are not ASCII */
    EXPECT_FALSE(VersionSameModel(nullptr, "a"));
}

TEST(AnalysisVersion, TransitionText)
{
    SystemVersionInfo sys{};
    sys.major = 5;
    sys.minor = 2;
    sys.build_phase = 0;
    sys.build_number = 5644;
    PatchVersionInfo patch{};
    snprintf(patch.product_version, sizeof(patch.product_version), "6.0");
    patch.build_number = 7321;
    char buf[1024];
    // With no product version, the system side is major.minor.phase.build. The patch side is its
    // product version followed by its build.
    EXPECT_STREQ(VersionFormatTransition(&sys, &patch, buf, sizeof(buf)),
                 "Upgrade from version 5.2.0.5644 to version 6.0.7321");
    snprintf(sys.product_version, sizeof(sys.product_version), "5.2");
    // Once the system has a product version, it replaces major.minor.phase.
    EXPECT_STREQ(VersionFormatTransition(&sys, &patch, buf, sizeof(buf)),
                 "Upgrade from version 5.2.5644 to version 6.0.7321");
    char small[10];
    // A 10-byte buffer holds 9 characters and the terminator, and the buffer is still returned.
    EXPECT_STREQ(VersionFormatTransition(&sys, &patch, small, sizeof(small)), "Upgrade f");
}

}  // namespace
