// updater-status's readers: records believed only as the updater could have left them and read
// within a bound, the backup's record and reference, a list's wording, and --follow's texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backup_record.h"
#include "folder_look.h"
#include "follow.h"
#include "key_value_text.h"
#include "raii.h"
#include "temp_dir.h"
#include "trusted_file.h"
#include "vexa_checksum.h"

namespace {

using vexa::test::TempDir;
using vexa::test::WriteFile;

// ReadTrustedFile takes a path, a byte bound and a flag. The first record here is a regular file
// with one name, mode 0644 and 10 bytes, so it is read whole and reported kRead. Each refused
// shape below must come back kNotBelieved, with the exact reason text and no text at all, so
// nothing from a refused file reaches the caller.
TEST(StatusTrustedFile, ReadOnlyWhatTheUpdaterCouldHaveWritten)
{
    TempDir dir;
    const std::string record = dir.Path("update.progress");
    WriteFile(record, "R:0:      ");
    // The mode is set explicitly so the result does not depend on the umask WriteFile ran under.
    // With 0644, group and others may read the file but not write it.
    chmod(record.c_str(), 0644);
    TrustedRead r = ReadTrustedFile(record.c_str(), 256, true);
    EXPECT_EQ(r.state, TrustedRead::State::kRead);
    EXPECT_EQ(r.text, "R:0:      ");

    // A missing path is kAbsent, a state apart from kNotBelieved, so a caller can tell a record
    // never written from one that was refused.
    EXPECT_EQ(ReadTrustedFile(dir.Path("absent").c_str(), 256, false).state, TrustedRead::State::kAbsent);
    struct Case {
        const char *what;
        // make gets the file's path and its folder. Only the hard-link case uses the folder, to
        // put a second name beside the file.
        void (*make)(const std::string &path, const std::string &dir);
        const char *why;
    } cases[] = {
        {"a link", [](const std::string &p, const std::string &) { symlink("elsewhere", p.c_str()); }, "is a symbolic link"},
        {"a FIFO", [](const std::string &p, const std::string &) { mkfifo(p.c_str(), 0644); }, "is not a regular file"},
        {"a second name",
         [](const std::string &p, const std::string &d) {
             WriteFile(p, "R:0:");
             // link gives the same file a second directory entry, so its link count is 2, the
             // number the expected reason "has 2 names" quotes.
             link(p.c_str(), (d + "/other").c_str());
         },
         "has 2 names"},
        {"open to all",
         [](const std::string &p, const std::string &) {
             WriteFile(p, "R:0:");
             // Mode 0666 lets group and others write the file, and the reason reports that mode in
             // octal.
             chmod(p.c_str(), 0666);
         },
         "may be written by other users (mode 0666)"},
        {"too large", [](const std::string &p, const std::string &) { WriteFile(p, std::string(257, 'x')); },
         "is larger than 256 bytes"},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh TempDir, so the extra name, link or FIFO left by one case cannot
        // change how the next is judged.
        TempDir d;
        const std::string path = d.Path("f");
        c.make(path, d.path());
        // The bound is 256, so the 257-byte case is one byte past it, the smallest size that must
        // be refused.
        r = ReadTrustedFile(path.c_str(), 256, false);
        EXPECT_EQ(r.state, TrustedRead::State::kNotBelieved) << c.what;
        EXPECT_EQ(r.why, c.why) << c.what;
        EXPECT_TRUE(r.text.empty()) << c.what;
    }
}

TEST(StatusTrustedFile, ATailStartsAtAWholeLine)
{
    TempDir dir;
    std::string log;
    for (int i = 0; i < 1000; ++i) log += "line " + std::to_string(i) + "\n";
    WriteFile(dir.Path("log"), log);
    const TrustedRead r = ReadTrustedTail(dir.Path("log").c_str(), 100);
    ASSERT_EQ(r.state, TrustedRead::State::kRead);
    EXPECT_LE(r.text.size(), 100u);
    EXPECT_EQ(r.text.rfind("line ", 0), 0u) << r.text;
    // The last nine bytes must be the whole final line, so cutting the tail's start never cuts its
    // end.
    EXPECT_EQ(r.text.substr(r.text.size() - 9), "line 999\n");
    // A file within the bound is read whole.
    EXPECT_EQ(ReadTrustedTail(dir.Path("log").c_str(), log.size()).text, log);
}

// '#' lines are skipped, and the first of a repeated key wins. Quotes are stripped, and spaces
// around the key, the '=' and the value are trimmed. An empty quoted value is present but empty,
// unlike a missing key, which gives an empty optional.
TEST(StatusKeyValueText, SplitsAsTheLibraryDoes)
{
    const KeyValueText kv("# token=\"commented\"\ntoken=\"abc\"\ntoken=\"second\"\nvolume=\"\"\n"
                          "image.zImage=\"1 2\"\nimage.rd.gz=\"absent\"\n  spaced = \"x y\" \n");
    EXPECT_EQ(kv.Get("token"), "abc");
    EXPECT_EQ(kv.Get("volume"), "");
    EXPECT_EQ(kv.Get("spaced"), "x y");
    EXPECT_FALSE(kv.Get("missing"));
    // WithPrefix keeps the text's order, so image.zImage comes first and image.rd.gz second.
    const auto images = kv.WithPrefix("image.");
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].first, "image.zImage");
    EXPECT_EQ(images[1].second, "absent");
}

TEST(StatusBackupRecord, ImagesVerifyAgainstTheirRecord)
{
    TempDir dir;
    WriteFile(dir.Path("zImage"), "old kernel");
    uint32_t crc;
    uint64_t size;
    // The CRC and size are taken from the real file and written as the record's "crc size" image
    // line, so the record matches the folder.
    ASSERT_EQ(VEXAChecksumFileCrc(dir.Path("zImage").c_str(), &crc, &size), 0);
    const std::string line = std::to_string(crc) + " " + std::to_string(size);
    std::string why;
    std::optional<BackupRecord> r = ParseBackupRecord(
        "token=\"0123456789abcdef0123456789abcdef\"\ntaken=\"2026/12/13 10:00:00\"\nsystem=\"6.2-7321\"\n"
        "patch=\"6.2-7400\"\nupdate=\"full\"\nimage.zImage=\"" + line + "\"\nimage.vendor=\"absent\"\n",
        &why);
    ASSERT_TRUE(r) << why;
    EXPECT_EQ(r->system, "6.2-7321");
    ASSERT_EQ(r->images.size(), 2u);
    // Image names are looked up relative to this folder descriptor. An empty result means every
    // image verified. The image.vendor entry marked "absent" adds no failure even though no such
    // file exists.
    vexa::UniqueFd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(VerifyRecordedImages(folder.get(), r->images).empty());

    const BackupImage zimage = r->images[0];
    // with copies the parsed zImage entry and overrides only the label, CRC and size, so each case
    // differs from a good image in one way.
    auto with = [&](const std::string &label, uint32_t c, uint64_t s) {
        BackupImage image = zimage;
        image.label = label, image.crc = c, image.size = s;
        return image;
    };
    struct Case {
        BackupImage image;
        const char *failure;
    } cases[] = {
        {with("zImage", crc + 1, size), "zImage (does not match its record)"},
        {with("zImage", crc, size + 1), "zImage (not the size its record says)"},
        {with("rd.gz", crc, size), "rd.gz (missing)"},
        {with("../zImage", crc, size), "../zImage (a name that leads out of the folder: not followed)"},
    };
    // Each case is checked alone and must give exactly one failure with exact wording: a CRC off
    // by one, a size off by one, a name with no file, and a name with "..", which is refused as
    // leading out of the folder.
    for (const Case &c : cases) {
        const std::vector<std::string> failures = VerifyRecordedImages(folder.get(), {c.image});
        ASSERT_EQ(failures.size(), 1u) << c.failure;
        EXPECT_EQ(failures[0], c.failure);
    }
    symlink("zImage", dir.Path("linked").c_str());
    // A symbolic link to the good zImage still fails, because a link is not followed even when its
    // target would match.
    EXPECT_EQ(VerifyRecordedImages(folder.get(), {with("linked", crc, size)}).at(0), "linked (a link: not followed)");

    // These cases are a short uppercase token, a size that is not a number, and an image label
    // holding "..". All three share one reason.
    for (const char *text : {"token=\"ABC\"\nimage.zImage=\"1 2\"\n",
                             "token=\"0123456789abcdef0123456789abcdef\"\nimage.zImage=\"12 x\"\n",
                             "token=\"0123456789abcdef0123456789abcdef\"\nimage.../zImage=\"1 2\"\n"}) {
        EXPECT_FALSE(ParseBackupRecord(text, &why)) << text;
        EXPECT_EQ(why, "its record cannot be read (no valid token, or an image line that is no CRC and size)");
    }
    // A record with a valid token but no image line fails with its own reason.
    EXPECT_FALSE(ParseBackupRecord("token=\"0123456789abcdef0123456789abcdef\"\n", &why));
    EXPECT_EQ(why, "its record names no image");
}

TEST(StatusCheckList, AFileThatGrewIsLongerThanItsLine)
{
    TempDir dir;
    WriteFile(dir.Path("zImage"), std::string(1000, 'k'));
    uint32_t crc;
    uint64_t count;
    ASSERT_EQ(VEXAChecksumFileCrc(dir.Path("zImage").c_str(), &crc, &count), 0);
    long offset = -1, sample = 0, size = 0;
    ASSERT_EQ(VEXAChecksumSample(dir.Path("zImage").c_str(), &offset, &sample, &size), 0);
    // The list line holds the CRC, the byte count and the name, then the sample's end (offset plus
    // size) and the sample itself. CheckList compares the file against these fields.
    WriteFile(dir.Path("checksum.vexa"), std::to_string(crc) + " " + std::to_string(count) + " zImage " +
                                             std::to_string(size + offset) + " " + std::to_string(sample) + "\n");
    EXPECT_EQ(CheckList(dir.path(), "dir", nullptr).state, ListCheck::State::kVerifies);
    // Rewriting the file at 2000 bytes takes it past the end its line records, so CheckList
    // reports it as longer than its line instead of as a mismatch.
    WriteFile(dir.Path("zImage"), std::string(2000, 'k'));  // past any offset its line records
    const ListCheck check = CheckList(dir.path(), "dir", nullptr);
    ASSERT_EQ(check.not_verified.size(), 1u);
    EXPECT_EQ(check.not_verified[0].why, "longer than its line says");
}

TEST(StatusFollowText, EachFormShowsARecord)
{
    const ProgressRecord boot{'P', 40}, failed{'C', -26}, done{'R', 0};
    EXPECT_EQ(FollowRecordText(FollowForm::kLines, boot, "P:40:", 7), "boot device (P) 40%\n");
    // A negative value is a failure code and is shown without its sign. The "R" record with value
    // 0 is shown as 100%.
    EXPECT_EQ(FollowRecordText(FollowForm::kLines, failed, "C:-26:", 7), "staging (C) failed with code 26\n");
    EXPECT_EQ(FollowRecordText(FollowForm::kLines, done, "R:0:", 7), "done (R) 100%\n");
    EXPECT_EQ(FollowStartText(FollowForm::kLines), "");

    const std::string bar = FollowRecordText(FollowForm::kTerminal, boot, "P:40:", 7);
    EXPECT_EQ(bar.front(), '\r');
    EXPECT_EQ(bar.substr(bar.size() - 3), "\033[K");
    EXPECT_NE(bar.find("boot device (P)"), std::string::npos);
    // At 40% of a 24-cell bar, 9.6 cells are filled, which shows as 9 '#' and 15 '.'. The fraction
    // is dropped.
    EXPECT_NE(bar.find("[#########...............]  40%"), std::string::npos) << bar;
    EXPECT_NE(FollowStartText(FollowForm::kTerminal).find("analysis (A)"), std::string::npos);

    json_object *o = json_tokener_parse(FollowRecordText(FollowForm::kJson, failed, "C:-26:", 7).c_str());
    ASSERT_NE(o, nullptr);
    json_object *v;
    ASSERT_TRUE(json_object_object_get_ex(o, "value", &v));
    // The JSON form keeps the signed value -26 and the pid passed in, 7.
    EXPECT_EQ(json_object_get_int(v), -26);
    ASSERT_TRUE(json_object_object_get_ex(o, "pid", &v));
    EXPECT_EQ(json_object_get_int(v), 7);
    json_object_put(o);

    Status none;
    EXPECT_EQ(FollowVerdictText(FollowForm::kLines, none, 1), "updater-status: no update on record\n  what to do: nothing to do\n");
    // On a terminal the bar's line is ended first.
    EXPECT_EQ(FollowVerdictText(FollowForm::kTerminal, none, 1).front(), '\n');
}

}  // namespace
