/* Version records of an installed system and of an update patch. */
#ifndef UPDT_VERSION_INFO_H
#define UPDT_VERSION_INFO_H

#include <stddef.h>
#include <stdint.h>

#define VERSION_PRODUCT_MAX 32
#define VERSION_UNIQUE_MAX 128
#define VERSION_OS_NAME_MAX 8

struct SystemVersionInfo {
    int32_t major;
    int32_t minor;
    int32_t version_code;
    int32_t build_number;
    int32_t build_phase;
    char product_version[VERSION_PRODUCT_MAX + 1];
    char unique[VERSION_UNIQUE_MAX + 1];
    char os_name[VERSION_OS_NAME_MAX + 1];
};

struct PatchVersionInfo {
    char unique[VERSION_UNIQUE_MAX + 1];
    char product_version[VERSION_PRODUCT_MAX + 1];
    int32_t major;
    int32_t minor;
    int32_t build_phase;
    int32_t build_number;
    int32_t version_code;
    int64_t extract_size;            /* KiB */
    int64_t package_extract_size;    /* KiB */
    int64_t indexdb_extract_size;    /* KiB */
    int64_t hdpack_img_extract_size; /* KiB */
};

/* root: "/" for the running system, or where another system root is mounted. */
int GetSystemVersionInfo(const char *root, SystemVersionInfo *info, int *err);
int GetPatchVersionInfo(const char *patch_dir, PatchVersionInfo *info, int *err);

/* Leading optional sign and decimal digits; no digits gives 0; saturates at the int64 range. */
int64_t VersionParseNumber(const char *text);
/* As above, saturated to the int32 range. */
int32_t VersionParseNumber32(const char *text);
/* major * 100 + (minor remainder 100, truncating). */
int32_t VersionCodeOf(int32_t major, int32_t minor);
/* A record is usable only with a build number and a version code above 99. */
bool VersionRecordValid(int32_t build_number, int32_t version_code);
/* Same hardware model: the identifiers agree over 128 characters, ASCII case ignored. */
bool VersionSameModel(const char *sys_unique, const char *patch_unique);
/* "Upgrade from version ..." text of an accepted transition; returns buf. */
const char *VersionFormatTransition(const SystemVersionInfo *sys, const PatchVersionInfo *patch,
                                    char *buf, size_t size);

#endif
