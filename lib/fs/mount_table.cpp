/* Reading the kernel's mount table, and a file system's type code from its name or magic. */
#include "mount_table.h"

#include <stdlib.h>
#include <string.h>

namespace vexa {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

/* Decodes the "\ooo" escapes the kernel writes for blanks, newlines and backslashes. */
size_t DecodeInPlace(char *s, size_t n)
{
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\\' && i + 3 < n && IsOctal(s[i + 1]) && IsOctal(s[i + 2]) &&
            IsOctal(s[i + 3])) {
            s[out++] = static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) |
                                         (s[i + 3] - '0'));
            i += 3;
        } else {
            s[out++] = s[i];
        }
    }
    return out;
}

}  // namespace

MountTableReader::~MountTableReader() { free(line_); }

bool MountTableReader::Next(MountEntry *entry)
{
    for (;;) {
        ssize_t len = getline(&line_, &cap_, table_);
        if (len < 0) return false;
        char *p = line_;
        char *end = line_ + len;
        std::string_view fields[4];
        int found = 0;
        while (found < 4) {
            while (p < end && (IsBlank(*p) || *p == '\n')) ++p;
            if (p == end || (found == 0 && *p == '#')) break;
            char *start = p;
            while (p < end && !IsBlank(*p) && *p != '\n') ++p;
            /* The separator (or the newline) becomes the terminator; a last field without a
             * newline ends at the terminator getline wrote. */
            size_t n = DecodeInPlace(start, static_cast<size_t>(p - start));
            start[n] = '\0';
            fields[found++] = std::string_view(start, n);
            if (p < end) ++p;
        }
        if (found < 2) continue;
        entry->fsname = fields[0];
        entry->dir = fields[1];
        entry->type = found > 2 ? fields[2] : std::string_view("");
        entry->opts = found > 3 ? fields[3] : std::string_view("");
        return true;
    }
}

int FsTypeCode(std::string_view type, uint64_t magic)
{
    if (type == "ext4") return FS_TYPE_EXT4;
    if (type == "fuse.glusterfs") return FS_TYPE_GLUSTER;
    static constexpr struct {
        uint32_t magic;
        int code;
    } kMagics[] = {
        {0x4D44, FS_TYPE_FAT},         {0xEF53, FS_TYPE_EXT3},      {0x01021994, FS_TYPE_EXT3},
        {0x9123683E, FS_TYPE_BTRFS},   {0x2FC12FC1, FS_TYPE_ZFS},   {0x5346544E, FS_TYPE_NTFS},
        {0x65735546, FS_TYPE_NTFS},    {0xFF534D42, FS_TYPE_CIFS},  {0x482B, FS_TYPE_HFSPLUS},
        {0x9660, FS_TYPE_ISO9660},     {0x15013346, FS_TYPE_UDF},   {0x24051905, FS_TYPE_UBIFS},
        {0x61756673, FS_TYPE_AUFS},    {0x6969, FS_TYPE_NFS},       {0x2011BAB0, FS_TYPE_EXFAT},
    };
    /* statfs reports the magic in a signed word; a 32-bit magic may arrive sign-extended. */
    if (magic > UINT32_MAX && (magic >> 32) != 0xFFFFFFFFu) return -1;
    const uint32_t m = static_cast<uint32_t>(magic);
    for (const auto &e : kMagics)
        if (e.magic == m) return e.code;
    return -1;
}

}  // namespace vexa
