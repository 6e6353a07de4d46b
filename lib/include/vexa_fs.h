/* Mounted file systems, free space, volume paths, directory trees and directory listings. */
#ifndef VEXA_FS_H
#define VEXA_FS_H

#include <stdint.h>
#include <sys/types.h>

#include "vlibc_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* File-system codes of FS_INFO.fsType. */
enum {
    FS_TYPE_FAT = 0,
    FS_TYPE_EXT3 = 1,
    FS_TYPE_EXT4 = 2,
    FS_TYPE_BTRFS = 3,
    FS_TYPE_ZFS = 4,
    FS_TYPE_NTFS = 5,
    FS_TYPE_CIFS = 6,
    FS_TYPE_HFSPLUS = 7,
    FS_TYPE_ISO9660 = 8,
    FS_TYPE_UDF = 9,
    FS_TYPE_GLUSTER = 10,
    FS_TYPE_UBIFS = 11,
    FS_TYPE_AUFS = 13,
    FS_TYPE_NFS = 14,
    FS_TYPE_EXFAT = 18,
};

/* FS_INFO.rwStatus. */
enum {
    FS_STATUS_RW = 1,
    FS_STATUS_RO = 2, /* read-only or damaged ("corrupt" among the options) */
};

/* One mounted file system; owned by the caller, freed with FSInfoFree. */
typedef struct FS_INFO {
    char szPath[256];
    char szDevice[256];
    uint64_t cbAvail;
    uint64_t cbTotal;
    int32_t rwStatus;
    int32_t fsType;
    uint64_t cFreeInodes;
    uint64_t cTotalInodes;
} FS_INFO;

/* FS_PATH_FILTER.access bits; 0 takes any mount. */
enum {
    FS_ACCESS_RW = 0x1,
    FS_ACCESS_RO = 0x2,
};

/* Which mounts VLIBCFSPathEnum lists. */
typedef struct FS_PATH_FILTER {
    const char *szPrefix; /* null: any mount point */
    int32_t access;
} FS_PATH_FILTER;

/* Volume kinds. */
enum {
    VOL_KIND_INTERNAL = 0x01,
    VOL_KIND_X = 0x02,
    VOL_KIND_USB = 0x04,
    VOL_KIND_SATA = 0x08,
    VOL_KIND_GLUSTER = 0x40,
};

typedef struct VOLUME_ID {
    int32_t number;
    int32_t kind;
} VOLUME_ID;

/* Flags of VLIBCFileEnumDir and VLIBCFileLineMatch. */
enum {
    FILE_MATCH_PREFIX = 0x2,
    FILE_MATCH_SUFFIX = 0x4,
    FILE_ENUM_DIR = 0x40,
    FILE_ENUM_REG = 0x80,
    FILE_MATCH_NOCASE = 0x400,
};

/* Mount-table queries: "/proc/mounts" is read afresh on every call. */
int FSInfoGetAll(const StrList *paths, FS_INFO ***prgpFSInfo);
int FSInfoGet(const char *szPath, FS_INFO **ppFSInfo);
void FSInfoFree(FS_INFO *pFSInfo);
int VLIBCFSPathEnum(const FS_PATH_FILTER *filter, StrList **plist);

uint64_t VLIBCFSGetFSAvailSize(const char *szPath);
int VLIBCVolumePathParse(const char *szPath, VOLUME_ID *pId);

/* uid, gid -1: owner untouched; mode -1: 0777 under the umask, else exactly mode. */
int VEXAFSMkdirP(const char *szPath, const char **pszEnd, int replace_non_dir, uid_t uid,
                 gid_t gid, int mode);

int VLIBCFileEnumDir(const char *szDir, const char *szPattern, StrList **plist, int flags);
int VLIBCFileLineMatch(const char *szText, const char *szPattern, int flags);

#ifdef __cplusplus
}
#endif

#endif
