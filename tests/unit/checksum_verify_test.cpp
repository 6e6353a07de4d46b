// VEXAChecksumVerify and VEXAChecksumCheck on lists written into temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "checksum_list.h"
#include "temp_dir.h"
#include "vexa_checksum.h"

namespace {

using vexa::test::TempDir;
using vexa::test::WriteFile;

struct Line {
    std::string crc, size, name;
    long key, sample;
    std::string Text() const
    {
        return crc + " " + size + " " + name + " " + std::to_string(key) + " " +
               std::to_string(sample);
    }
};

/* A list line for a regular file, as a writer makes it. */
Line MakeLine(const TempDir &dir, const std::string &name)
{
    const std::string path = dir.Path(name);
    uint32_t crc = 0;
    uint64_t count = 0;
    EXPECT_EQ(VEXAChecksumFileCrc(path.c_str(), &crc, &count), 0);
    long offset = -1, sample = 0, size = 0;
    EXPECT_EQ(VEXAChecksumSample(path.c_str(), &offset, &sample, &size), 0);
    return {std::to_string(crc), std::to_string(count), name, size + offset, sample};
}

std::string Trailer(const std::vector<Line> &lines, long d_size = 0, long d_key = 0, long d_sample = 0)
{
    long sizes = d_size, keys = d_key, samples = d_sample;
    for (const Line &l : lines) {
        sizes += std::stol(l.size);
        keys += l.key;
        samples += l.sample;
    }
    return "# Vexacksum " + std::to_string(sizes) + " " + std::to_string(keys) + " " +
           std::to_string(samples) + "\n";
}

class ChecksumVerify : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(dir.Path("zImage"), std::string(70000, 'k') + "tail");
        WriteFile(dir.Path("rd.gz"), "ramdisk bytes\n");
        lines = {MakeLine(dir, "zImage"), MakeLine(dir, "rd.gz")};
        body = lines[0].Text() + "\n" + lines[1].Text() + "\n";
    }
    int Verify(const std::string &list, int strict = 0)
    {
        WriteFile(dir.Path("checksum.vexa"), list);
        return VEXAChecksumVerify(dir.path().c_str(), strict);
    }
    TempDir dir;
    std::vector<Line> lines;
    std::string body;
};

TEST_F(ChecksumVerify, ListWithoutTrailer)
{
    EXPECT_EQ(Verify(body), 0);
    EXPECT_EQ(Verify(body, 1), VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(VEXAChecksumCheck(dir.path().c_str()), 0);
    // The last line may lack its line end.
    EXPECT_EQ(Verify(body.substr(0, body.size() - 1)), 0);
}

TEST_F(ChecksumVerify, TrailerTotalsMustMatchExactly)
{
    EXPECT_EQ(Verify(body + Trailer(lines)), 0);
    EXPECT_EQ(Verify(body + Trailer(lines), 1), 0);
    EXPECT_EQ(Verify(body + "#Vexacksum" + Trailer(lines).substr(11)), 0);
    for (int which = 0; which < 3; ++which) {
        for (int delta : {-1, 1}) {
            const std::string t = Trailer(lines, which == 0 ? delta : 0, which == 1 ? delta : 0,
                                          which == 2 ? delta : 0);
            EXPECT_EQ(Verify(body + t), VEXA_CKSUM_ERR_MISMATCH) << t;
            EXPECT_EQ(Verify(body + t, 1), VEXA_CKSUM_ERR_MISMATCH) << t;
        }
    }
}

TEST_F(ChecksumVerify, MalformedTrailers)
{
    const std::string t = Trailer(lines);  // "# Vexacksum A B C\n"
    const std::string numbers = t.substr(12, t.size() - 13);
    for (const std::string &bad : std::vector<std::string>{"# vexacksum " + numbers, "# Vexacksum2 " + numbers,
                                   "# Checksums " + numbers, "#", "# Vexacksum",
                                   "# Vexacksum " + numbers.substr(0, numbers.rfind(' ')),
                                   "# Vexacksum " + numbers.substr(0, numbers.rfind(' ')) + " x"}) {
        EXPECT_EQ(Verify(body + bad + "\n"), VEXA_CKSUM_ERR_MISMATCH) << bad;
    }
    // Nothing after the trailer is read.
    EXPECT_EQ(Verify(body + t + "\ngarbage that is never read\n"), 0);
}

TEST_F(ChecksumVerify, ListsWithoutFileLines)
{
    EXPECT_EQ(Verify("# Vexacksum 0 0 0\n"), VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(Verify("# Vexacksum 0 0 0\n", 1), VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(Verify(""), VEXA_CKSUM_ERR_MISMATCH);
    unlink(dir.Path("checksum.vexa").c_str());
    EXPECT_EQ(VEXAChecksumVerify(dir.path().c_str(), 0), VEXA_CKSUM_ERR_OPEN);
    EXPECT_EQ(VEXAChecksumVerify(dir.Path("missing").c_str(), 0), VEXA_CKSUM_ERR_OPEN);
}

TEST_F(ChecksumVerify, BadLinesAndTheirCodes)
{
    const Line &z = lines[0];
    const std::string name_300(300, 'n');
    struct Case {
        std::string list;
        int rc;
    } cases[] = {
        {"\n" + body, VEXA_CKSUM_ERR_MISMATCH},
        {lines[0].Text() + "\n\n" + lines[1].Text() + "\n", VEXA_CKSUM_ERR_MISMATCH},
        {std::string("\0", 1) + body, VEXA_CKSUM_ERR_MISMATCH},
        {"   \t\n", VEXA_CKSUM_ERR_MISMATCH},
        {z.crc + " " + z.size + " " + z.name + " " + std::to_string(z.key) + "\n", VEXA_CKSUM_ERR_MISMATCH},
        {z.crc + " " + z.size + "\n", VEXA_CKSUM_ERR_MISMATCH},
        {z.crc + " 7x000 " + z.name + " " + std::to_string(z.key) + " " + std::to_string(z.sample) + "\n",
         VEXA_CKSUM_ERR_MISMATCH},
        {z.crc + " " + z.size + " " + z.name + " key " + std::to_string(z.sample) + "\n", VEXA_CKSUM_ERR_MISMATCH},
        {z.crc + " " + z.size + " " + z.name + " " + std::to_string(z.key) + " -5\n", VEXA_CKSUM_ERR_MISMATCH},
        {z.crc + " " + z.size + " " + z.name + " -1 " + std::to_string(z.sample) + "\n", VEXA_CKSUM_ERR_MISMATCH},
        {z.crc + " " + z.size + " " + z.name + " " + std::to_string(z.key) + " " + std::to_string(z.sample + 1) + "\n",
         VEXA_CKSUM_ERR_MISMATCH},
        {"1" + z.crc + " " + z.size + " " + z.name + " " + std::to_string(z.key) + " " + std::to_string(z.sample) + "\n",
         VEXA_CKSUM_ERR_MISMATCH},
        {z.crc + " 0" + z.size + " " + z.name + " " + std::to_string(z.key) + " " + std::to_string(z.sample) + "\n",
         VEXA_CKSUM_ERR_MISMATCH},
        {z.crc + " " + z.size + " " + z.name + " 5 " + std::to_string(z.sample) + "\n", VEXA_CKSUM_ERR_OFFSET},
        {z.crc + " " + z.size + " " + z.name + " 999999999 " + std::to_string(z.sample) + "\n",
         VEXA_CKSUM_ERR_SHORT_READ},
        {z.crc + " " + z.size + " missing " + std::to_string(z.key) + " 1\n", VEXA_CKSUM_ERR_STAT},
        // A name longer than its limit spills into the numbers.
        {z.crc + " " + z.size + " " + name_300 + " 1 1\n", VEXA_CKSUM_ERR_MISMATCH},
        // A 255-character name fits its field but not the path.
        {z.crc + " " + z.size + " " + std::string(255, 'n') + " 1 1\n", VEXA_CKSUM_ERR_STAT},
        // A good line that is longer than a list line may be.
        {lines[0].Text() + std::string(600, ' ') + "\n" + lines[1].Text() + "\n", VEXA_CKSUM_ERR_MISMATCH},
        {lines[0].Text() + std::string(600, 'x') + "\n", VEXA_CKSUM_ERR_MISMATCH},
        {std::string(1 << 20, 'x'), VEXA_CKSUM_ERR_MISMATCH},
    };
    for (const Case &c : cases) EXPECT_EQ(Verify(c.list), c.rc) << c.list.substr(0, 200);
}

TEST_F(ChecksumVerify, LineLengthLimitCountsTheLineEnd)
{
    std::string padded = lines[0].Text();
    padded += std::string(510 - padded.size(), ' ');
    EXPECT_EQ(Verify(padded + "\n" + lines[1].Text() + "\n"), 0);
    EXPECT_EQ(Verify(padded + " \n" + lines[1].Text() + "\n"), VEXA_CKSUM_ERR_MISMATCH);
}

TEST_F(ChecksumVerify, FieldsSpillIntoTheNextOne)
{
    const Line &z = lines[0];
    // Field 4 cut at 15 digits: the rest is field 5.
    char key[16];
    snprintf(key, sizeof key, "%015ld", z.key);
    EXPECT_EQ(Verify(z.crc + " " + z.size + " " + z.name + " " + key + std::to_string(z.sample) + "\n"), 0);
    // Field 5 cut at 15 characters: the rest is ignored.
    char sample[16];
    snprintf(sample, sizeof sample, "%015ld", z.sample);
    EXPECT_EQ(Verify(z.crc + "\t\t" + z.size + "  " + z.name + " \t" + std::to_string(z.key) + " " + sample +
                     "ignored junk\n"),
              0);
    // Leading blanks are allowed.
    EXPECT_EQ(Verify("  \t" + z.Text() + "\n"), 0);
}

TEST_F(ChecksumVerify, SpecialFiles)
{
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", dir.Path("to_dir").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    WriteFile(dir.Path("empty"), "");
    const std::string list = "0 3 to_dir 45 42\n"
                             "0 0 fifo 7 1824\n"
                             "4294967295 0 empty 31337 2767\n";
    EXPECT_EQ(Verify(list + "# Vexacksum 3 31389 4633\n", 1), 0);
    EXPECT_EQ(Verify("1 3 to_dir 45 42\n"), VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(Verify("0 3 to_dir 45 41\n"), VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(Verify("0 0 empty 0 2767\n"), VEXA_CKSUM_ERR_MISMATCH);
    // A listed directory cannot be read by the tool.
    struct stat st;
    ASSERT_EQ(lstat(dir.Path("sub").c_str(), &st), 0);
    if (st.st_size > 0) {
        EXPECT_EQ(Verify("1 " + std::to_string(st.st_size) + " sub " + std::to_string(st.st_size) + " 0\n"),
                  VEXA_CKSUM_ERR_TOOL);
    }
}

TEST_F(ChecksumVerify, ListWithCrlfLineEnds)
{
    const std::string crlf = lines[0].Text() + "\r\n" + lines[1].Text() + "\r\n";
    std::string trailer = Trailer(lines);
    trailer.pop_back();  // its "\n", put back after the "\r"
    trailer += "\r\n";
    EXPECT_EQ(Verify(crlf), 0);
    EXPECT_EQ(Verify(crlf + trailer, 1), 0);
    // The line ends do not make a changed file pass.
    WriteFile(dir.Path("rd.gz"), "ramdisk BYTES\n");
    EXPECT_EQ(Verify(crlf + trailer), VEXA_CKSUM_ERR_MISMATCH);
}

TEST_F(ChecksumVerify, EmptyFileMayHaveAnyFieldFour)
{
    WriteFile(dir.Path("empty"), "");
    const Line e = MakeLine(dir, "empty");
    for (const char *key : {"-5", "+5", "-999999999999"}) {
        const std::string line = e.crc + " 0 empty " + key + " 2767";
        EXPECT_EQ(Verify(line + "\n"), 0) << line;
        EXPECT_EQ(Verify(line + "\r\n"), 0) << line;
    }
    // Only there: a sign in another number field, or on field 4 of a file with bytes, is refused.
    const Line &z = lines[0];
    EXPECT_EQ(Verify(e.crc + " +0 empty 5 2767\n"), VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(Verify(e.crc + " 0 empty 5 +2767\n"), VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(Verify(z.crc + " " + z.size + " " + z.name + " +" + std::to_string(z.key) + " " +
                     std::to_string(z.sample) + "\n"),
              VEXA_CKSUM_ERR_MISMATCH);
}

TEST_F(ChecksumVerify, FileChangedSinceTheListWasWritten)
{
    WriteFile(dir.Path("rd.gz"), "ramdisk BYTES\n");
    EXPECT_EQ(Verify(body), VEXA_CKSUM_ERR_MISMATCH);
    // Grown: field 4 may now be smaller than the size, or the sample moves.
    WriteFile(dir.Path("rd.gz"), "ramdisk bytes\n and more");
    const int rc = Verify(body);
    EXPECT_TRUE(rc == VEXA_CKSUM_ERR_MISMATCH || rc == VEXA_CKSUM_ERR_OFFSET) << rc;
}

TEST_F(ChecksumVerify, GrowingFileIsReadOnlyJustPastItsSize)
{
    struct stat st;
    ASSERT_EQ(lstat(dir.Path("rd.gz").c_str(), &st), 0);
    WriteFile(dir.Path("rd.gz"), std::string(100000, 'g'));
    vexa::checksum::ToolFields tool;
    ASSERT_EQ(vexa::checksum::ToolFieldsGet(dir.Path("rd.gz").c_str(), st, &tool), 0);
    EXPECT_EQ(tool.size, std::to_string(st.st_size + 1));
}

TEST_F(ChecksumVerify, ReplacedFileIsNotTheOneChecked)
{
    struct stat st;
    ASSERT_EQ(lstat(dir.Path("rd.gz").c_str(), &st), 0);
    ASSERT_EQ(unlink(dir.Path("rd.gz").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.Path("rd.gz").c_str(), 0600), 0);
    vexa::checksum::ToolFields tool;
    EXPECT_EQ(vexa::checksum::ToolFieldsGet(dir.Path("rd.gz").c_str(), st, &tool), VEXA_CKSUM_ERR_TOOL);
}

TEST_F(ChecksumVerify, ReportNamesTheFailingLine)
{
    WriteFile(dir.Path("checksum.vexa"), body + "0 0 missing 1 1\n");
    vexa::checksum::VerifyReport report;
    EXPECT_EQ(vexa::checksum::VerifyList(dir.path().c_str(), 0, &report), VEXA_CKSUM_ERR_STAT);
    EXPECT_EQ(report.line_no, 3);
    EXPECT_EQ(report.line, "0 0 missing 1 1");
}

TEST(ChecksumCheck, AbsentOrEmptyDirectory)
{
    EXPECT_EQ(VEXAChecksumCheck(nullptr), VEXA_CKSUM_ERR_NO_DIR);
    EXPECT_EQ(VEXAChecksumCheck(""), VEXA_CKSUM_ERR_NO_DIR);
    EXPECT_EQ(VEXAChecksumVerify(nullptr, 0), VEXA_CKSUM_ERR_NO_DIR);
    TempDir dir;
    EXPECT_EQ(VEXAChecksumCheck(dir.path().c_str()), VEXA_CKSUM_ERR_OPEN);
}

}  // namespace

TEST_F(ChecksumVerify, EachLineGoesOnPastAFailureAndRefusesNamesLeadingOut)
{
    WriteFile(dir.Path("outside"), "x");
    Line escaping = lines[1];
    escaping.name = "../" + dir.path().substr(dir.path().rfind('/') + 1) + "/rd.gz";
    WriteFile(dir.Path("rd.gz"), "changed bytes\n");
    WriteFile(dir.Path("checksum.vexa"), body + escaping.Text() + "\n" + Trailer(lines));
    std::vector<vexa::checksum::LineCheck> each;
    // The first failure's code, as the plain verifier gives it; the lines after it are checked
    // all the same.
    EXPECT_EQ(vexa::checksum::VerifyEachLine(dir.path().c_str(), 0, true, &each), VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(VEXAChecksumVerify(dir.path().c_str(), 0), VEXA_CKSUM_ERR_MISMATCH);
    ASSERT_EQ(each.size(), 4u);
    EXPECT_EQ(each[0].name, "zImage");
    EXPECT_EQ(each[0].code, 0);
    EXPECT_EQ(each[1].name, "rd.gz");
    EXPECT_EQ(each[1].code, VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(each[2].name, escaping.name);  // would match, but leads out of the folder
    EXPECT_EQ(each[2].code, VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_TRUE(each[3].trailer);
    EXPECT_NE(each[3].code, 0);
    // Without the refusal the same line leads out and is checked there.
    EXPECT_EQ(vexa::checksum::VerifyEachLine(dir.path().c_str(), 0, false, &each), VEXA_CKSUM_ERR_MISMATCH);
    EXPECT_EQ(each[2].code, VEXA_CKSUM_ERR_MISMATCH);  // rd.gz changed there too
}

/* A look at a folder others write: a link or a FIFO put at the list's name is neither followed
 * nor waited on, though the list it stands for would verify. */
TEST_F(ChecksumVerify, EachLineOpensOnlyARegularListAtItsName)
{
    WriteFile(dir.Path("good.vexa"), body + Trailer(lines));
    ASSERT_EQ(symlink("good.vexa", dir.Path("checksum.vexa").c_str()), 0);
    std::vector<vexa::checksum::LineCheck> each;
    EXPECT_EQ(vexa::checksum::VerifyEachLine(dir.path().c_str(), 0, false, &each), 0);  // the updater's own walk
    EXPECT_EQ(vexa::checksum::VerifyEachLine(dir.path().c_str(), 0, true, &each), VEXA_CKSUM_ERR_OPEN);
    EXPECT_TRUE(each.empty());
    ASSERT_EQ(unlink(dir.Path("checksum.vexa").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.Path("checksum.vexa").c_str(), 0600), 0);
    EXPECT_EQ(vexa::checksum::VerifyEachLine(dir.path().c_str(), 0, true, &each), VEXA_CKSUM_ERR_OPEN);
}

/* Bytes this process has read so far, as the kernel counts them. */
static unsigned long long BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

/* A reader's look at a list that names one large file many times reads the file once; and it
 * reads no list larger than kReaderListMax. */
TEST_F(ChecksumVerify, EachLineReadsAFileNamedManyTimesOnceAndABoundedList)
{
    const size_t kSize = 4 << 20;
    WriteFile(dir.Path("big"), std::string(kSize, 'b'));
    const Line big = MakeLine(dir, "big");
    WriteFile(dir.Path("checksum.vexa"), big.Text() + "\n" + big.Text() + "\n" + big.Text() + "\n" + big.Text() + "\n");
    std::vector<vexa::checksum::LineCheck> each;
    const unsigned long long before = BytesRead();
    EXPECT_EQ(vexa::checksum::VerifyEachLine(dir.path().c_str(), 0, true, &each), 0);
    const unsigned long long read = BytesRead() - before;
    ASSERT_EQ(each.size(), 4u);
    for (const auto &line : each) EXPECT_EQ(line.code, 0);
    EXPECT_GE(read, kSize);
    EXPECT_LT(read, kSize + 64 * 1024) << "the file was read more than once";
    // The updater's own walk reads it for every line, as it always did.
    EXPECT_EQ(VEXAChecksumVerify(dir.path().c_str(), 0), 0);

    // A list past the bound: not read at all, though its first lines would verify.
    std::string huge = body;
    while (huge.size() <= vexa::checksum::kReaderListMax) huge += "# " + std::string(1000, 'x') + "\n";
    WriteFile(dir.Path("checksum.vexa"), huge);
    EXPECT_EQ(vexa::checksum::VerifyEachLine(dir.path().c_str(), 0, true, &each), VEXA_CKSUM_ERR_OPEN);
    EXPECT_TRUE(each.empty());
}
