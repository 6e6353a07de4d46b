// patchtool run as a program on temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "version_info.h"
#include "vexa_checksum.h"

namespace {

using vexa::test::ReadFile;
using vexa::test::TempDir;
using vexa::test::WriteFile;

// status is the exit code, or 128 plus the signal number when the child was killed; out and err
// hold the captured streams.
struct Result {
    int status = -1;
    std::string out, err;
};

/* Runs a program by absolute path with its output captured in files. */
Result RunProgram(std::vector<std::string> argv)
{
    // io lives until the files are read back, so the captured output outlives the child.
    TempDir io;
    const std::string out = io.Path("out"), err = io.Path("err");
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int n = open("/dev/null", O_RDONLY);
        // 126 and 127 follow the shell's conventions, so a failed capture setup or a failed exec
        // shows up as an ordinary status in the test.
        if (o < 0 || e < 0 || n < 0) _exit(126);
        // Standard input comes from /dev/null, so a program that reads it sees end of file at once
        // instead of blocking; the cksum test without files relies on this.
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> args;
        // argv is taken by value, so data() can hand exec pointers to the child's own writable
        // copies of the strings.
        for (auto &a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's status becomes a single number: the exit code, or 128 plus the signal number.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

Result Patchtool(std::vector<std::string> args)
{
    // PATCHTOOL_BIN is the path of the built program, placed first as argv[0] for execv.
    args.insert(args.begin(), PATCHTOOL_BIN);
    return RunProgram(args);
}

// True only when the text is non-empty and its first newline is its last character, which makes it
// exactly one line.
bool OneLine(const std::string &s) { return !s.empty() && s.find('\n') == s.size() - 1; }

TEST(PatchtoolCksum, PrintsWhatGnuCksumPrints)
{
    // The comparison needs the system cksum as a reference; without it the test is skipped, not
    // failed.
    if (access("/usr/bin/cksum", X_OK) != 0) GTEST_SKIP() << "/usr/bin/cksum not installed";
    TempDir dir;
    std::vector<std::string> files;
    // Sizes from empty up to 300000 bytes; each byte depends on both its index and the size, so no
    // two files share their content.
    for (size_t size : {0u, 1u, 65u, 300000u}) {
        files.push_back(dir.Path("f" + std::to_string(size)));
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = char(i * 7 + size);
        WriteFile(files.back(), data);
    }
    std::vector<std::string> gnu = {"/usr/bin/cksum"};
    gnu.insert(gnu.end(), files.begin(), files.end());
    // The reference output comes from the system cksum run on the same files in the same order.
    const Result expected = RunProgram(gnu);
    ASSERT_EQ(expected.status, 0);

    std::vector<std::string> ours = {"cksum", "-o", "3"};
    ours.insert(ours.end(), files.begin(), files.end());
    Result r = Patchtool(ours);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, "");

    // Removes "-o" and "3", showing that the default algorithm prints the same lines.
    ours.erase(ours.begin() + 1, ours.begin() + 3);
    EXPECT_EQ(Patchtool(ours).out, expected.out);
    // Without a file it reads its standard input (here empty) and prints no name.
    EXPECT_EQ(Patchtool({"cksum"}).out, "4294967295 0\n");
}

TEST(PatchtoolCksum, MissingFileIsReportedAndTheRestPrinted)
{
    TempDir dir;
    WriteFile(dir.Path("a"), "a");
    // The missing file comes first, to show that the command goes on to the next file after an
    // error.
    const Result r = Patchtool({"cksum", "-o", "3", dir.Path("missing"), dir.Path("a")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1220704766 1 " + dir.Path("a") + "\n");
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("missing"), std::string::npos);
}

TEST(PatchtoolArgs, BadArgumentsGiveOneLineAndExit2)
{
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"cksum", "-o", "1", "x"},
        {"cksum", "-o"},
        {"cksum", "--fast", "x"},
        {"checksum"},
        {"checksum", dir.Path("missing")},
        {"checksum", dir.path(), "--bogus"},
        {"verify"},
        {"verify", dir.path(), "--bogus"},
        {"verify", dir.path(), dir.path()},
        {"build"},
        {"build", dir.Path("out"), "--payload"},
        {"build", dir.Path("out"), "--frob"},
    };
    for (const auto &args : cases) {
        const Result r = Patchtool(args);
        std::string shown;
        for (const auto &a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_TRUE(OneLine(r.err)) << shown << ": " << r.err;
        // rfind with position 0 is a prefix test: every error line starts with "patchtool: ".
        EXPECT_EQ(r.err.rfind("patchtool: ", 0), 0u) << r.err;
    }
    const Result help = Patchtool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("build OUT"), std::string::npos);
}

TEST(PatchtoolArgs, VersionIsTheProjectVersion)
{
    const Result r = Patchtool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "patchtool " PATCHTOOL_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

class PatchtoolList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Three files: a large one, a small one and an empty one, so listing covers size zero.
        WriteFile(dir.Path("zImage"), std::string(200000, 'z'));
        WriteFile(dir.Path("rd.gz"), "ramdisk");
        WriteFile(dir.Path("empty"), "");
    }
    TempDir dir;
};

TEST_F(PatchtoolList, ChecksumThenVerify)
{
    Result r = Patchtool({"checksum", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string list = ReadFile(dir.Path("checksum.vexa"));
    // The empty file gets a line of its own.
    EXPECT_NE(list.find(" empty "), std::string::npos);
    // Without --trailer the list holds no totals line.
    EXPECT_EQ(list.find("Vexacksum"), std::string::npos);
    // The library's verifier is called directly here, in its non-strict mode.
    EXPECT_EQ(VEXAChecksumVerify(dir.path().c_str(), 0), 0);

    r = Patchtool({"verify", dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir.path() + ": OK\n");
    // Strict mode requires the totals line, which this list lacks, so verification fails with exit
    // 1.
    r = Patchtool({"verify", dir.path(), "--strict"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("0x3800"), std::string::npos) << r.out;

    // Every file line is "CRC SIZE NAME KEY SAMPLE" with the key at least the size.
    std::istringstream lines(list);
    std::string crc, size, name;
    long key, sample;
    int count = 0;
    // Each list line is read as five whitespace-separated fields, which works because listed names
    // cannot contain blanks.
    while (lines >> crc >> size >> name >> key >> sample) {
        EXPECT_GE(key, std::stol(size)) << name;
        ++count;
    }
    // Three file lines: the list does not count itself.
    EXPECT_EQ(count, 3);
}

TEST_F(PatchtoolList, TrailerAndStrictVerify)
{
    ASSERT_EQ(Patchtool({"checksum", dir.path(), "--trailer"}).status, 0);
    // The first total is the sum of the sizes: 200000 for zImage, 7 for rd.gz and 0 for empty make
    // 200007.
    EXPECT_NE(ReadFile(dir.Path("checksum.vexa")).find("# Vexacksum 200007 "), std::string::npos);
    EXPECT_EQ(Patchtool({"verify", dir.path(), "--strict"}).status, 0);
}

TEST_F(PatchtoolList, VerifyShowsTheFailingLine)
{
    // Names given on the command line keep their order and are not sorted, so zImage is the second
    // line.
    ASSERT_EQ(Patchtool({"checksum", dir.path(), "rd.gz", "zImage"}).status, 0);
    // The size stays the same and only the last byte changes, so only the content check can
    // notice.
    WriteFile(dir.Path("zImage"), std::string(199999, 'z') + "Z");
    const Result r = Patchtool({"verify", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("FAILED 0x3800"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line 2: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" zImage "), std::string::npos) << r.out;
}

TEST_F(PatchtoolList, SpecialFilesAreListedAsTheVerifierExpects)
{
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    // "link" points to the folder "sub"; it is listed as a link and not followed.
    ASSERT_EQ(symlink("sub", dir.Path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(Patchtool({"checksum", dir.path(), "link", "fifo", "empty", "--trailer"}).status, 0);
    EXPECT_EQ(VEXAChecksumVerify(dir.path().c_str(), 1), 0);
    // The list starts with the link's line because it was named first; its size of 3 is the length
    // of its target "sub".
    EXPECT_EQ(ReadFile(dir.Path("checksum.vexa")).rfind("0 3 link ", 0), 0u);
}

TEST_F(PatchtoolList, NamesThatNoListLineCanHoldAreRefused)
{
    WriteFile(dir.Path("with blank"), "x");
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    // The names are refused in turn: a blank, a folder, a missing file, a leading '#', the list
    // itself, and an absolute path.
    for (const std::string name : {"with blank", "sub", "missing", "#x", "checksum.vexa", "/etc/passwd"}) {
        const Result r = Patchtool({"checksum", dir.path(), name});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_TRUE(OneLine(r.err)) << r.err;
    }
    // None of the refused runs creates a list.
    EXPECT_NE(access(dir.Path("checksum.vexa").c_str(), F_OK), 0);
}

class PatchtoolBuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(src.Path("zImage"), std::string(5000, 'k'));
        WriteFile(src.Path("rd.gz"), std::string(3000, 'r'));
        WriteFile(src.Path("grub_cksum.vexa"), "grub list\n");
        ASSERT_EQ(mkdir(src.Path("payload").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(src.Path("payload/etc").c_str(), 0755), 0);
        // The payload tree has two folders, payload and etc, one small file and one 10000-byte
        // file.
        WriteFile(src.Path("payload/etc/VERSION"), "buildnumber=\"7321\"\n");
        WriteFile(src.Path("payload/big"), std::string(10000, 'b'));
    }
    std::vector<std::string> Args(const std::string &out) const
    {
        // A complete valid build command line; the tests replace, insert or remove single
        // arguments from it.
        return {"build", out, "--version", "unique=vexa_x86_64_ds", "majorversion=6", "minorversion=2",
                "buildphase=0", "buildnumber=7321", "productversion=6.2", "--image",
                "zImage=" + src.Path("zImage"), "rd.gz=" + src.Path("rd.gz"),
                "grub_cksum.vexa=" + src.Path("grub_cksum.vexa"), "--payload", src.Path("payload")};
    }
    TempDir src, dst;
};

TEST_F(PatchtoolBuild, AssemblesAVerifiedPatchFolder)
{
    const std::string out = dst.Path("patch");
    const Result r = Patchtool(Args(out));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string version = ReadFile(out + "/VERSION");
    // big, at 10000 bytes, rounds up to three 4096-byte blocks, 12 KiB, which gives the 12 in the
    // sum.
    for (const std::string line :
         {"unique=\"vexa_x86_64_ds\"\n", "majorversion=\"6\"\n", "buildnumber=\"7321\"\n",
          // payload: two folders and two files of at most 4 KiB blocks: 4 + 4 + 4 + 12
          "extractsize=\"24\"\n", "packageextractsize=\"0\"\n", "indexdbextractsize=\"0\"\n",
          "vexahdpackimgextractsize=\"0\"\n"})
        EXPECT_NE(version.find(line), std::string::npos) << line << version;
    EXPECT_EQ(ReadFile(out + "/zImage"), std::string(5000, 'k'));
    // Strict verification passes because build always writes the totals line.
    EXPECT_EQ(VEXAChecksumVerify(out.c_str(), 1), 0);

    // The archive is made from ".", so entries are listed with a "./" prefix.
    const Result listing = RunProgram({"/usr/bin/tar", "--list", "--xz", "--file", out + "/hda1.tgz"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("./etc/VERSION\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("./big\n"), std::string::npos) << listing.out;
}

/* A root payload larger than a block is packed in several blocks, each with its sizes in its
 * header, so that the appliance decompresses them in parallel; the patch still verifies. */
TEST_F(PatchtoolBuild, LargePayloadIsPackedInBlocksThatDecompressInParallel)
{
    // 40 MiB that compress well: more than two blocks of 16 MiB
    std::string text;
    // Lines are appended until 40 MiB is reached, since 40u << 20 is 40 MiB.
    for (int line = 0; text.size() < (40u << 20); ++line) text += "line " + std::to_string(line) + " of a root file\n";
    WriteFile(src.Path("payload/large"), text);
    const std::string out = dst.Path("patch");
    const Result r = Patchtool(Args(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VEXAChecksumVerify(out.c_str(), 1), 0);

    const Result listed = RunProgram({"/usr/bin/xz", "--robot", "--list", "-vv", out + "/hda1.tgz"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    int blocks = 0, sized = 0;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("block\t", 0) != 0) continue;
        ++blocks;
        // --robot -vv: "block", stream, block, offsets, sizes ..., then the header's
        // "cu" when it holds both the compressed and the uncompressed size
        if (line.find("\tcu\t") != std::string::npos) ++sized;
    }
    EXPECT_GE(blocks, 3) << listed.out;
    // Every block, not just some, must carry both sizes in its header.
    EXPECT_EQ(sized, blocks) << listed.out;
}

TEST_F(PatchtoolBuild, PayloadIsOwnedByRootWhoeverBuildsIt)
{
    // As root, give the payload another owner; otherwise it already has the builder's.
    const unsigned builder = geteuid() == 0 ? 1234 : geteuid();
    // Only root can change a file's owner, so only then is the payload given a different uid.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(src.Path("payload/big").c_str(), builder, builder), 0);
    }
    const std::string out = dst.Path("patch");
    ASSERT_EQ(Patchtool(Args(out)).status, 0);
    const Result listing = RunProgram(
        {"/usr/bin/tar", "--list", "--verbose", "--numeric-owner", "--xz", "--file", out + "/hda1.tgz"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    // " 0/0 " is numeric owner and group root in tar's verbose listing; the builder's uid must not
    // appear anywhere.
    EXPECT_NE(listing.out.find(" 0/0 "), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find(" " + std::to_string(builder) + "/"), std::string::npos) << listing.out;
}

TEST_F(PatchtoolBuild, TheProgramReadsTheVersionRecordOfABuiltPatch)
{
    // Values at the longest that the program's reader takes.
    const std::string unique(128, 'u'), product(32, 'p'), phase(16, '3');
    const std::string out = dst.Path("patch");
    auto args = Args(out);
    for (std::string &a : args) {
        if (a == "unique=vexa_x86_64_ds") a = "unique=" + unique;
        // The leading zero of "0105" is accepted and read as 105.
        if (a == "majorversion=6") a = "majorversion=1006";
        if (a == "minorversion=2") a = "minorversion=0105";
        if (a == "buildphase=0") a = "buildphase=" + phase;
        if (a == "buildnumber=7321") a = "buildnumber=98765432";
        if (a == "productversion=6.2") a = "productversion=" + product;
    }
    // Position 3 is just after "--version", so the extra argument is taken as one more version
    // key.
    args.insert(args.begin() + 3, "indexdbextractsize=77");
    const Result r = Patchtool(args);
    ASSERT_EQ(r.status, 0) << r.err;

    PatchVersionInfo info{};
    int err = -1;
    ASSERT_EQ(GetPatchVersionInfo(out.c_str(), &info, &err), 0) << ReadFile(out + "/VERSION");
    // err keeps its starting value -1 on success.
    EXPECT_EQ(err, -1);
    EXPECT_EQ(info.unique, unique);
    EXPECT_EQ(info.product_version, product);
    EXPECT_EQ(info.major, 1006);
    EXPECT_EQ(info.minor, 105);
    EXPECT_EQ(info.version_code, 100605);
    EXPECT_EQ(info.build_number, 98765432);
    // extractsize is still computed from the unchanged payload as 24 KiB.
    EXPECT_EQ(info.extract_size, 24);
    EXPECT_EQ(info.package_extract_size, 0);
    EXPECT_EQ(info.indexdb_extract_size, 77);
    EXPECT_EQ(info.hdpack_img_extract_size, 0);
}

TEST_F(PatchtoolBuild, PayloadNamedThroughALinkIsMeasured)
{
    ASSERT_EQ(symlink(src.Path("payload").c_str(), src.Path("payload_link").c_str()), 0);
    const std::string out = dst.Path("patch");
    auto args = Args(out);
    // The last argument is the --payload value, now replaced by the link.
    args.back() = src.Path("payload_link");
    const Result r = Patchtool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The leading newline anchors the match, so "packageextractsize" and the other sizes that end
    // in "extractsize" cannot satisfy it.
    EXPECT_NE(ReadFile(out + "/VERSION").find("\nextractsize=\"24\"\n"), std::string::npos)
        << ReadFile(out + "/VERSION");
}

TEST_F(PatchtoolBuild, GivenSizesAreKept)
{
    const std::string out = dst.Path("patch");
    auto args = Args(out);
    // A given extractsize replaces the value computed from the payload.
    args.insert(args.begin() + 3, "extractsize=123456");
    ASSERT_EQ(Patchtool(args).status, 0);
    EXPECT_NE(ReadFile(out + "/VERSION").find("extractsize=\"123456\"\n"), std::string::npos);
}

TEST_F(PatchtoolBuild, RefusesMissingBootImages)
{
    for (const std::string image : {"zImage", "rd.gz", "grub_cksum.vexa"}) {
        auto args = Args(dst.Path("patch"));
        // Erases the "NAME=PATH" argument of one required image, leaving the other two in place.
        args.erase(std::find_if(args.begin(), args.end(),
                                [&](const std::string &a) { return a.rfind(image + "=", 0) == 0; }));
        const Result r = Patchtool(args);
        EXPECT_EQ(r.status, 2) << image;
        EXPECT_TRUE(OneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find("'" + image + "'"), std::string::npos) << r.err;
        // A refused build must not create the output folder.
        EXPECT_NE(access(dst.Path("patch").c_str(), F_OK), 0) << "nothing is written";
    }
}

TEST_F(PatchtoolBuild, RefusesMalformedKeys)
{
    // The bad keys are: a non-number, a zero or too long build number, no '=', an empty key, a
    // quote, a too long major, a 17-character phase, a negative size, a second unique, a blank in
    // the key, a leading blank in the value, and a newline.
    const std::vector<std::vector<std::string>> bad = {
        {"majorversion=x"},        {"buildnumber=0"},          {"buildnumber=123456789"},
        {"noequals"},              {"=value"},                 {"unique=a\"b"},
        {"majorversion=12345"},    {"buildphase=" + std::string(17, '1')},
        {"extractsize=-1"},        {"unique=second"},          {"bad key=1"},
        {"productversion= 6.2"},   {"minorversion=1\nx=1"},
    };
    for (const auto &extra : bad) {
        auto args = Args(dst.Path("patch"));
        args.insert(args.begin() + 3, extra.begin(), extra.end());
        const Result r = Patchtool(args);
        EXPECT_EQ(r.status, 2) << extra[0];
        EXPECT_TRUE(OneLine(r.err)) << r.err;
    }
    // A version below 1.0 and a missing required key.
    auto args = Args(dst.Path("patch"));
    *std::find(args.begin(), args.end(), "majorversion=6") = "majorversion=0";
    EXPECT_EQ(Patchtool(args).status, 2);
    args = Args(dst.Path("patch"));
    // Without unique, a required key is missing.
    args.erase(std::find(args.begin(), args.end(), "unique=vexa_x86_64_ds"));
    EXPECT_EQ(Patchtool(args).status, 2);
    // None of the refused builds leaves an output folder.
    EXPECT_NE(access(dst.Path("patch").c_str(), F_OK), 0);
}

TEST_F(PatchtoolBuild, RefusesAFolderThatHoldsFiles)
{
    ASSERT_EQ(mkdir(dst.Path("patch").c_str(), 0755), 0);
    WriteFile(dst.Path("patch/old"), "keep me");
    // A folder that already holds files is refused with exit 2, and its content is left as it was.
    EXPECT_EQ(Patchtool(Args(dst.Path("patch"))).status, 2);
    EXPECT_EQ(ReadFile(dst.Path("patch/old")), "keep me");
}

}  // namespace
