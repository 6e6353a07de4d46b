/*
 * Tests the mount-table layer. MountTableReader splits the lines of a mounts stream into device,
 * directory, type and options. FsTypeCode turns a type name or a statfs magic into an FS_TYPE
 * code. FSInfoGetAllFrom builds one FS_INFO record per asked path from the table plus statfs.
 * FSPathEnumFrom appends the mount directories that pass a prefix and access filter to a StrList.
 * The From variants take any FILE stream, so the tests feed them in-memory tables; the public
 * wrappers are checked on bad arguments and on the live table.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <memory>
#include <string>
#include <vector>

#include "mount_table.h"
#include "temp_dir.h"
#include "vexa_fs.h"
#include "vlibc_error.h"
#include "vlibc_list.h"

namespace {

using vexa::test::TempDir;

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

/* A mount table held in memory, read through the same stream interface as the kernel's. */
class Table {
public:
    // text_ is declared before file_, so it is built first and destroyed last; fmemopen reads
    // straight from that buffer, which must outlive the stream.
    explicit Table(std::string text) : text_(std::move(text))
    {
        file_.reset(fmemopen(text_.data(), text_.size(), "r"));
        EXPECT_TRUE(file_ != nullptr);
    }
    FILE *get() { return file_.get(); }

private:
    std::string text_;
    File file_;
};

struct ListDeleter {
    void operator()(StrList *l) const { VLIBCListFree(l); }
};
using List = std::unique_ptr<StrList, ListDeleter>;

List MakeList(const std::vector<std::string> &items)
{
    // Inserts take the list by address because they may replace the block when it grows.
    StrList *l = VLIBCListAlloc(512);
    for (const auto &s : items) EXPECT_GE(VLIBCListInsert(&l, s.c_str()), 0);
    return List(l);
}

std::vector<std::string> Items(const StrList *l)
{
    std::vector<std::string> out;
    for (int i = 0; i < l->count; ++i) out.emplace_back(VLIBCListGet(l, i));
    return out;
}

/* Owns the array FSInfoGetAll hands back. */
struct Records {
    FS_INFO **rg = nullptr;
    // FSInfoGetAllFrom does not return the array's length, so tests set n to the number of asked
    // paths.
    int n = 0;
    ~Records()
    {
        // The destructor must also cope with a call that failed before handing back an array.
        if (!rg) return;
        for (int i = 0; i < n; ++i) FSInfoFree(rg[i]);
        free(rg);
    }
};

std::vector<vexa::MountEntry> ReadAll(Table &t, std::vector<std::string> *dirs)
{
    vexa::MountTableReader reader(t.get());
    vexa::MountEntry e;
    std::vector<vexa::MountEntry> out;
    while (reader.Next(&e)) {
        dirs->push_back(std::string(e.fsname) + "|" + std::string(e.dir) + "|" +
                        std::string(e.type) + "|" + std::string(e.opts));
        out.push_back(e);
    }
    return out;
}

TEST(MountTableReader, FieldsEscapesAndOddLines)
{
    // An options field of 100000 bytes checks that lines have no fixed length limit.
    const std::string long_opts = "rw," + std::string(100000, 'o');
    // Blank lines, comment lines and one-field lines yield nothing. \040 and \134 are the usual
    // octal escapes for a space and a backslash. The last line is tab-separated, has no trailing
    // newline and lacks the dump and pass fields, yet it is still read.
    Table t("/dev/sda1 /volume1 ext4 rw,relatime 0 0\n"
            "\n"
            "   # a comment\n"
            "lonely\n"
            "//srv/a\\040b /mnt/with\\040blank\\134x cifs ro 0 0\n"
            "/dev/loop0 /big ext4 " + long_opts + " 0 0\n"
            "tmpfs\t/last\ttmpfs\trw");
    std::vector<std::string> got;
    ReadAll(t, &got);
    const std::vector<std::string> want = {
        "/dev/sda1|/volume1|ext4|rw,relatime",
        "//srv/a b|/mnt/with blank\\x|cifs|ro",
        "/dev/loop0|/big|ext4|" + long_opts,
        "tmpfs|/last|tmpfs|rw",
    };
    EXPECT_EQ(want, got);
}

TEST(FsTypeCode, NamesFirstThenMagic)
{
    // A type name the function knows wins over the magic, as fuse.glusterfs shows with a magic
    // that alone maps to NTFS.
    EXPECT_EQ(FS_TYPE_EXT4, vexa::FsTypeCode("ext4", 0xEF53));
    EXPECT_EQ(FS_TYPE_GLUSTER, vexa::FsTypeCode("fuse.glusterfs", 0x65735546));
    const struct {
        uint64_t magic;
        int code;
    } cases[] = {
        {0x4D44, FS_TYPE_FAT},        {0xEF53, FS_TYPE_EXT3},     {0x01021994, FS_TYPE_EXT3},
        {0x9123683E, FS_TYPE_BTRFS},  {0x2FC12FC1, FS_TYPE_ZFS},  {0x5346544E, FS_TYPE_NTFS},
        {0x65735546, FS_TYPE_NTFS},   {0xFF534D42, FS_TYPE_CIFS}, {0x482B, FS_TYPE_HFSPLUS},
        {0x9660, FS_TYPE_ISO9660},    {0x15013346, FS_TYPE_UDF},  {0x24051905, FS_TYPE_UBIFS},
        {0x61756673, FS_TYPE_AUFS},   {0x6969, FS_TYPE_NFS},      {0x2011BAB0, FS_TYPE_EXFAT},
        {0xFFFFFFFFFF534D42ull, FS_TYPE_CIFS}, /* sign-extended by a 32-bit statfs word */
        {0x9FA0, -1},                 {0x794C7630, -1},           {0x1000000004D44ull, -1},
    };
    // With the name "ext3", each result follows the magic alone. An upper word other than all
    // ones, as in the last row, makes the value unknown and yields -1.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.magic);
        EXPECT_EQ(c.code, vexa::FsTypeCode("ext3", c.magic));
    }
}

/* Mount points for fixtures: real folders, so that statfs measures something. */
class FsInfoFixture : public ::testing::Test {
protected:
    TempDir root;
    // Dir creates a real directory, so statfs on it succeeds even though the table line naming it
    // is made up.
    std::string Dir(const std::string &name)
    {
        std::string p = root.Path(name);
        EXPECT_EQ(0, mkdir(p.c_str(), 0755));
        return p;
    }
};

TEST_F(FsInfoFixture, RecordsFollowThePathListWithStatusAndSizes)
{
    const std::string a = Dir("a"), b = Dir("b"), c = Dir("c"), d = Dir("d"), au = Dir("au");
    const std::string not_mounted = Dir("plain"), gone = root.Path("gone");
    const std::string long_dev = "/dev/" + std::string(400, 'x');
    Table t("/dev/sda3 " + a + " ext4 rw,relatime 0 0\n" +
            "none " + au + " aufs rw 0 0\n" +
            "/dev/sdb1 " + b + " ext4 ro,relatime 0 0\n" +
            "/dev/sdc1 " + c + " ext4 rw,errors=corrupt 0 0\n" +
            long_dev + " " + d + " fuse.glusterfs rw 0 0\n" +
            "/dev/sdz9 " + gone + " ext4 rw 0 0\n");
    // The records array follows this path order, not the table's: index 0 is the unmounted folder,
    // then 1 d, 2 c, 3 gone, 4 au, 5 b and 6 a.
    List paths = MakeList({not_mounted, d, c, gone, au, b, a});
    Records r;
    r.n = paths->count;
    // The result counts measured table lines, not filled slots. The lines for a, b, c and d give
    // 4, while gone cannot be statted and the aufs line is skipped.
    ASSERT_EQ(4, vexa::FSInfoGetAllFrom(t.get(), paths.get(), &r.rg));
    ASSERT_NE(nullptr, r.rg);
    EXPECT_EQ(nullptr, r.rg[0]); /* not in the table */
    EXPECT_EQ(nullptr, r.rg[3]); /* in the table, cannot be measured */
    EXPECT_EQ(nullptr, r.rg[4]); /* aufs lines are never looked at */

    const FS_INFO *ra = r.rg[6];
    ASSERT_NE(nullptr, ra);
    EXPECT_STREQ(a.c_str(), ra->szPath);
    EXPECT_STREQ("/dev/sda3", ra->szDevice);
    EXPECT_EQ(FS_STATUS_RW, ra->rwStatus);
    EXPECT_EQ(FS_TYPE_EXT4, ra->fsType);
    struct statfs st {};
    ASSERT_EQ(0, statfs(a.c_str(), &st));
    // Total bytes are the block size times the block count. Available bytes come in whole blocks,
    // hence the modulo check.
    EXPECT_EQ(static_cast<uint64_t>(st.f_bsize) * st.f_blocks, ra->cbTotal);
    EXPECT_EQ(static_cast<uint64_t>(st.f_files), ra->cTotalInodes);
    EXPECT_GT(ra->cbAvail, 0u);
    EXPECT_LE(ra->cbAvail, ra->cbTotal);
    EXPECT_EQ(0u, ra->cbAvail % st.f_bsize);

    ASSERT_NE(nullptr, r.rg[5]);
    EXPECT_EQ(FS_STATUS_RO, r.rg[5]->rwStatus);
    ASSERT_NE(nullptr, r.rg[2]);
    EXPECT_EQ(FS_STATUS_RO, r.rg[2]->rwStatus); /* damaged counts as read-only */
    ASSERT_NE(nullptr, r.rg[1]);
    EXPECT_EQ(FS_TYPE_GLUSTER, r.rg[1]->fsType);
    // The 405-byte device name is cut to its first 255 bytes.
    EXPECT_EQ(255u, strlen(r.rg[1]->szDevice));
    EXPECT_EQ(0, strncmp(long_dev.c_str(), r.rg[1]->szDevice, 255));
}

TEST_F(FsInfoFixture, OtherTypesAreClassifiedByMagicOrDropped)
{
    const std::string a = Dir("a");
    struct statfs st {};
    ASSERT_EQ(0, statfs(a.c_str(), &st));
    // The expected code comes from the magic of the real filesystem under the temp folder, so the
    // test holds on any host. An unknown type drops the record and counts nothing.
    const int want = vexa::FsTypeCode("sometype", static_cast<uint64_t>(st.f_type));
    Table t("dev " + a + " sometype rw 0 0\n");
    List paths = MakeList({a});
    Records r;
    r.n = 1;
    EXPECT_EQ(want < 0 ? 0 : 1, vexa::FSInfoGetAllFrom(t.get(), paths.get(), &r.rg));
    ASSERT_NE(nullptr, r.rg);
    if (want < 0) {
        EXPECT_EQ(nullptr, r.rg[0]);
    } else {
        ASSERT_NE(nullptr, r.rg[0]);
        EXPECT_EQ(want, r.rg[0]->fsType);
    }
}

TEST_F(FsInfoFixture, LaterLineForTheSamePathReplacesTheRecord)
{
    const std::string a = Dir("a");
    Table t("/dev/first " + a + " ext4 ro 0 0\n/dev/second " + a + " ext4 rw 0 0\n");
    List paths = MakeList({a});
    Records r;
    r.n = 1;
    // Both lines are counted, yet the slot keeps only the record from the later line.
    EXPECT_EQ(2, vexa::FSInfoGetAllFrom(t.get(), paths.get(), &r.rg));
    ASSERT_NE(nullptr, r.rg[0]);
    EXPECT_STREQ("/dev/second", r.rg[0]->szDevice);
    EXPECT_EQ(FS_STATUS_RW, r.rg[0]->rwStatus);
}

TEST(FSInfoGetAll, BadArguments)
{
    FS_INFO **rg = reinterpret_cast<FS_INFO **>(1);
    EXPECT_EQ(-1, FSInfoGetAll(nullptr, &rg));
    EXPECT_EQ(static_cast<uint32_t>(ERR_BAD_PARAMETER), VLIBCErrGet());
    List paths = MakeList({"/"});
    EXPECT_EQ(-1, FSInfoGetAll(paths.get(), nullptr));
    FS_INFO *rec = nullptr;
    EXPECT_EQ(-1, FSInfoGet(nullptr, &rec));
    EXPECT_EQ(-1, FSInfoGet("/", nullptr));
    // FSInfoFree accepts null.
    FSInfoFree(nullptr);
}

TEST(FSInfoGet, FolderThatIsNoMountPointGivesNothing)
{
    TempDir dir;
    // The non-null starting value proves that FSInfoGet writes null for a folder that is no mount
    // point, while still returning 0.
    FS_INFO *rec = reinterpret_cast<FS_INFO *>(1);
    EXPECT_EQ(0, FSInfoGet(dir.path().c_str(), &rec));
    EXPECT_EQ(nullptr, rec);
}

// The table mixes writable and read-only lines, an aufs line, an option list marked corrupt, the
// root and a non-ext type.
const char kVolumes[] =
    "/dev/md2 /volume1 ext4 rw,relatime 0 0\n"
    "/dev/md3 /volume2 ext4 ro,relatime 0 0\n"
    "none /volume9 aufs rw 0 0\n"
    "/dev/sdq1 /volumeUSB1/usbshare vfat rw,corrupt 0 0\n"
    "/dev/root / ext4 rw 0 0\n"
    "/dev/md4 /volume3 btrfs ro 0 0\n";

TEST(FSPathEnum, FiltersKeepMountTableOrder)
{
    const struct {
        const char *prefix;
        int access;
        std::vector<std::string> want;
    } cases[] = {
        {"/volume", FS_ACCESS_RW, {"/volume1", "/volumeUSB1/usbshare"}},
        {"/volume", FS_ACCESS_RO, {"/volume2", "/volume3"}},
        {"/volume", FS_ACCESS_RW | FS_ACCESS_RO,
         {"/volume1", "/volume2", "/volumeUSB1/usbshare", "/volume3"}},
        {nullptr, 0, {"/volume1", "/volume2", "/volumeUSB1/usbshare", "/", "/volume3"}},
        {"/volumeUSB", 0, {"/volumeUSB1/usbshare"}},
        {"/nothing", 0, {}},
    };
    // An access of 0 applies no access filter. The prefix is a plain string prefix, so "/volume"
    // also takes "/volumeUSB1/usbshare". The aufs line never appears, and the vfat line marked
    // rw,corrupt counts as writable here.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix ? c.prefix : "(null)");
        Table t(kVolumes);
        List list = MakeList({"kept"});
        // The unique_ptr gives up the block for the call, because FSPathEnumFrom may replace it,
        // and then takes back whatever pointer is left in l.
        StrList *l = list.release();
        const FS_PATH_FILTER filter{c.prefix, c.access};
        EXPECT_EQ(0, vexa::FSPathEnumFrom(t.get(), &filter, &l));
        list.reset(l);
        std::vector<std::string> want = {"kept"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(want, Items(l));
    }
}

TEST(FSPathEnum, NullFilterListsEverythingAndTheListGrows)
{
    std::string text;
    std::vector<std::string> want;
    // 300 paths of about 50 bytes each force the list to grow several times past 512 bytes.
    for (int i = 0; i < 300; ++i) {
        want.push_back("/volume" + std::to_string(i) + "/" + std::string(40, 'p'));
        text += "/dev/x " + want.back() + " ext4 rw 0 0\n";
    }
    Table t(text);
    StrList *l = VLIBCListAlloc(512);
    EXPECT_EQ(0, vexa::FSPathEnumFrom(t.get(), nullptr, &l));
    List list(l);
    EXPECT_EQ(want, Items(l));
}

TEST(FSPathEnum, ReadsTheLiveTable)
{
    TempDir dir; /* a fresh folder is no mount point: nothing may be appended */
    List list = MakeList({"kept"});
    StrList *l = list.release();
    const FS_PATH_FILTER filter{dir.path().c_str(), 0};
    // VLIBCFSPathEnum reads the system's own mount table, so the only thing checked is that
    // nothing was appended.
    EXPECT_EQ(0, VLIBCFSPathEnum(&filter, &l));
    list.reset(l);
    EXPECT_EQ(std::vector<std::string>{"kept"}, Items(l));
}

TEST(FSPathEnum, BadArguments)
{
    EXPECT_EQ(-1, VLIBCFSPathEnum(nullptr, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(ERR_BAD_PARAMETER), VLIBCErrGet());
    StrList *l = nullptr;
    // A null list behind a valid address is refused as well.
    EXPECT_EQ(-1, VLIBCFSPathEnum(nullptr, &l));
}

}  // namespace
