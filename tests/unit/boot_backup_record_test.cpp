/* The backup's record and the boot partition's reference: what is written is read back, and a
 * record vouches for a folder only while the folder holds exactly what it says. */
#include <gtest/gtest.h>

#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "boot_backup_record.h"
#include "temp_dir.h"
#include "vexa_checksum.h"

namespace {

using vexa::test::TempDir;
using vexa::test::WriteFile;

// Fills a record entry from the file's current checksum and size. A checksum failure is reported
// through EXPECT_EQ, but the entry is still returned.
BackupImage Present(const std::string &dir, const std::string &label)
{
    BackupImage image;
    image.label = label;
    image.present = true;
    EXPECT_EQ(0, VEXAChecksumFileCrc((dir + "/" + label).c_str(), &image.crc, &image.size));
    return image;
}

/* A backup folder holding zImage and rd.gz, whose partition had no vender. */
BackupRecord Backup(const TempDir &dir)
{
    WriteFile(dir.Path("zImage"), "old kernel");
    WriteFile(dir.Path("rd.gz"), "old ramdisk");
    BackupRecord record;
    record.token = UPDTNewBackupToken();
    record.taken = "2026/12/13 21:04:05";
    record.system = "6.2-7321";
    record.patch = "6.2-7400";
    record.update = "full";
    // The vendor entry is marked as not present on the partition, with both numbers set to 0.
    record.images = {Present(dir.path(), "zImage"), Present(dir.path(), "rd.gz"), BackupImage{"vendor", false, 0, 0}};
    return record;
}

TEST(BackupRecord, WhatIsWrittenIsReadBackAndVouchesForTheFolder)
{
    TempDir dir;
    const BackupRecord written = Backup(dir);
    ASSERT_TRUE(UPDTWriteBackupRecord(dir.path().c_str(), written));

    BackupRecord read;
    ASSERT_TRUE(UPDTReadBackupRecord(dir.path().c_str(), &read));
    EXPECT_EQ(written.token, read.token);
    EXPECT_EQ("2026/12/13 21:04:05", read.taken);
    EXPECT_EQ("6.2-7321", read.system);
    EXPECT_EQ("6.2-7400", read.patch);
    EXPECT_EQ("full", read.update);
    ASSERT_EQ(3u, read.images.size());
    ASSERT_NE(nullptr, read.Find("rd.gz"));
    EXPECT_EQ(written.images[1].crc, read.Find("rd.gz")->crc);
    // 11 is the length of "old ramdisk".
    EXPECT_EQ(11u, read.Find("rd.gz")->size);
    EXPECT_FALSE(read.Find("vendor")->present);
    // A label the record does not hold is not found.
    EXPECT_EQ(nullptr, read.Find("VERSION"));
    std::string why;
    EXPECT_TRUE(UPDTBackupRecordVerifies(dir.path().c_str(), read, &why)) << why;
}

TEST(BackupRecord, ANewTokenIsThirtyTwoHexDigitsAndNeverRepeats)
{
    std::set<std::string> seen;
    // 64 tokens must all be 32 lowercase hex digits and all be different.
    for (int i = 0; i < 64; ++i) {
        const std::string token = UPDTNewBackupToken();
        EXPECT_EQ(32u, token.size());
        EXPECT_EQ(std::string::npos, token.find_first_not_of("0123456789abcdef")) << token;
        EXPECT_TRUE(seen.insert(token).second) << token;
    }
}

TEST(BackupRecord, AFolderThatNoLongerHoldsWhatItsRecordSaysDoesNotVerify)
{
    struct Case {
        const char *what;
        void (*harm)(const TempDir &);
        const char *why;
    } cases[] = {
        {"an image changed", [](const TempDir &d) { WriteFile(d.Path("zImage"), "old kernax"); },
         "zImage: another checksum than its record says"},
        {"an image cut short", [](const TempDir &d) { WriteFile(d.Path("rd.gz"), "old"); },
         "rd.gz: another size than its record says"},
        {"an image gone", [](const TempDir &d) { unlink(d.Path("zImage").c_str()); }, "zImage: missing"},
        {"an image the partition had none of", [](const TempDir &d) { WriteFile(d.Path("vendor"), "blob"); },
         "vendor: there, but the partition had none"},
        {"a folder in place of an image",
         [](const TempDir &d) {
             unlink(d.Path("rd.gz").c_str());
             mkdir(d.Path("rd.gz").c_str(), 0700);
         },
         "rd.gz: not a regular file"},
    };
    // Each harm changes the folder, so every case builds a new folder and record.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const BackupRecord record = Backup(dir);
        c.harm(dir);
        std::string why;
        EXPECT_FALSE(UPDTBackupRecordVerifies(dir.path().c_str(), record, &why));
        // The reason names the image's label, then what differs.
        EXPECT_EQ(c.why, why);
    }
}

TEST(BackupRecord, ARecordThatIsNotWholeOrNotOursIsNoRecord)
{
    const std::string token = "token=\"0123456789abcdef0123456789abcdef\"\n";
    struct Case {
        const char *what;
        std::string text;
        bool read;
    } cases[] = {
        {"whole", token + "image.zImage=\"12 10\"\n", true},
        {"no token", "image.zImage=\"12 10\"\n", false},
        {"a short token", "token=\"0123\"\n", false},
        {"a token in capitals", "token=\"0123456789ABCDEF0123456789ABCDEF\"\n", false},
        {"an image line that is no number", token + "image.zImage=\"twelve 10\"\n", false},
        {"an image line without its size", token + "image.zImage=\"12\"\n", false},
        {"a checksum past 32 bits", token + "image.zImage=\"4294967296 10\"\n", false},
        {"an image without a label", token + "image.=\"absent\"\n", false},
        {"too large", token + std::string(70000, '#') + "\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir.Path(kBackupRecordName), c.text);
        BackupRecord record;
        EXPECT_EQ(c.read, UPDTReadBackupRecord(dir.path().c_str(), &record));
    }
    TempDir dir;
    WriteFile(dir.Path("elsewhere"), token);
    // The link points to a file holding a well-formed token, so the only reason left for refusing
    // it is that it is a link.
    ASSERT_EQ(0, symlink(dir.Path("elsewhere").c_str(), dir.Path(kBackupRecordName).c_str()));
    BackupRecord record;
    EXPECT_FALSE(UPDTReadBackupRecord(dir.path().c_str(), &record)) << "a link is never followed";
}

TEST(BootRef, IsReplacedWholeAndReadBack)
{
    TempDir mount;
    BootRef first{UPDTNewBackupToken(), "/volume1"};
    // The reference is written into the given mount folder, which holds nothing else.
    ASSERT_TRUE(UPDTWriteBootRef(mount.path().c_str(), first));
    // What a power cut during an earlier write left at the temporary name is written over.
    WriteFile(mount.Path(std::string(kBootRefName) + ".new"), "half");
    BootRef second{UPDTNewBackupToken(), ""};
    ASSERT_TRUE(UPDTWriteBootRef(mount.path().c_str(), second));

    BootRef read;
    ASSERT_TRUE(UPDTReadBootRef(mount.path().c_str(), &read));
    EXPECT_EQ(second.token, read.token);
    EXPECT_EQ("", read.volume);
    // The folder holds only the reference: the leftover at the temporary name did not survive the
    // second write.
    EXPECT_EQ((std::vector<std::string>{kBootRefName}), vexa::test::ListDir(mount.path()));

    // A value cannot break out of its line.
    ASSERT_TRUE(UPDTWriteBootRef(mount.path().c_str(), {UPDTNewBackupToken(), "/vol\"ume\n1"}));
    ASSERT_TRUE(UPDTReadBootRef(mount.path().c_str(), &read));
    // Both the quote and the newline are written as '?', so the value stays one line that reads
    // back unchanged apart from those two characters.
    EXPECT_EQ("/vol?ume?1", read.volume);
}

}  // namespace
