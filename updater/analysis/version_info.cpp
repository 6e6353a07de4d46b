/* Reading the version records of the running system, of a mounted system root and of a patch. */
#include "version_info.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <iterator>

#include "path_join.h"
#include "status_files.h"
#include "update_codes.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vexa_paths.h"

namespace {

const char kDefaultOsName[] = "Orvix";

/* Value buffers: the longest accepted value plus its terminator. */
constexpr int kMajorSize = 4 + 1;
constexpr int kMinorSize = 4 + 1;
constexpr int kPhaseSize = 16 + 1;
constexpr int kBuildSize = 8 + 1;
constexpr int kSizeKeySize = 127 + 1;

/* A key read into a zeroed buffer; first occurrence wins. Result as the getter's. */
int ReadKey(const char *path, const char *key, char *buf, int size)
{
    // Any result leaves a terminated string. The getter's result passes through unchanged: callers
    // treat <= 0 as missing and < 0 as a failed read.
    memset(buf, 0, size);
    return VLIBCFileGetKeyValue(path, key, buf, size, 0);
}

void CopyText(char *dst, size_t size, const char *src)
{
    // snprintf with "%s" copies and cuts at size - 1, always terminating for a non-zero size.
    snprintf(dst, size, "%s", src);
}

/* The patch VERSION's values as read, before they become numbers. */
struct PatchVersionText {
    // Each buffer is one byte larger than its limit, for the terminator.
    char unique[VERSION_UNIQUE_MAX + 1];
    char product[VERSION_PRODUCT_MAX + 1];
    char major[kMajorSize], minor[kMinorSize], phase[kPhaseSize], build[kBuildSize];
    // The extract-size texts in the order extractsize, packageextractsize, indexdbextractsize,
    // vexahdpackimgextractsize; both ReadPatchVersionKeys and FillPatchVersionInfo index them by
    // that order.
    char sizes[4][kSizeKeySize];
};

/* A key the patch record must have, and what is logged when it has not. */
struct RequiredKey {
    const char *key;
    char *buf;
    int size;
    const char *fail;
};

/* A non-empty regular file that its owner may read. */
bool PatchVersionFileUsable(const char *path)
{
    struct stat st;
    // A stat failure, anything but a regular file, a mode without the owner read bit, or a zero
    // size all reject the path.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) &&
           st.st_size != 0;
}

/* Reads the rows in order; the first missing or empty key is logged and ends the read. */
bool ReadRequiredKeys(const char *path, const RequiredKey *rows, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // Zero counts as missing, just as a negative result does.
        if (ReadKey(path, rows[i].key, rows[i].buf, rows[i].size) <= 0) {
            VLOG_ERR("%s", rows[i].fail);
            return false;
        }
    }
    return true;
}

/* Reads the patch record's keys in their fixed order; on failure sets *err and returns false. */
bool ReadPatchVersionKeys(const char *path, PatchVersionText *text, int *err)
{
    // unique is read first and has its own error code, so a record without it reports
    // UPDT_ERR_PATCH_UNIQUE instead of the version error.
    if (ReadKey(path, "unique", text->unique, sizeof(text->unique)) <= 0) {
        *err = UPDT_ERR_PATCH_UNIQUE;
        return false;
    }
    const RequiredKey before_product[] = {
        {"majorversion", text->major, kMajorSize, "Fail to read new major version"},
        {"minorversion", text->minor, kMinorSize, "Fail to read new minor version"},
        {"buildphase", text->phase, kPhaseSize, "Fail to read new build phase"},
    };
    const RequiredKey after_product[] = {
        {"buildnumber", text->build, kBuildSize, "Fail to read new build number"},
        {"extractsize", text->sizes[0], kSizeKeySize, "Fail to get patch size"},
        {"packageextractsize", text->sizes[1], kSizeKeySize, "Fail to get package size"},
        {"indexdbextractsize", text->sizes[2], kSizeKeySize, "Fail to get indexdb size"},
        {"vexahdpackimgextractsize", text->sizes[3], kSizeKeySize, "Fail to get vexahdpack size"},
    };
    // Rows are read in array order, so the log names the first missing key and later keys stay
    // unread.
    if (!ReadRequiredKeys(path, before_product, std::size(before_product))) {
        *err = UPDT_ERR_PATCH_VERSION;
        return false;
    }
    /* The product version is optional: a failed read leaves it empty. */
    if (ReadKey(path, "productversion", text->product, sizeof(text->product)) < 0)
        VLOG_ERR("Fail to read new product version");
    if (!ReadRequiredKeys(path, after_product, std::size(after_product))) {
        *err = UPDT_ERR_PATCH_VERSION;
        return false;
    }
    return true;
}

void FillPatchVersionInfo(const PatchVersionText &text, PatchVersionInfo *info)
{
    CopyText(info->unique, sizeof(info->unique), text.unique);
    CopyText(info->product_version, sizeof(info->product_version), text.product);
    // Text without digits parses as 0 and oversized numbers saturate: the version fields at the
    // int32 range, the sizes at the int64 range.
    info->major = VersionParseNumber32(text.major);
    info->minor = VersionParseNumber32(text.minor);
    info->build_phase = VersionParseNumber32(text.phase);
    info->build_number = VersionParseNumber32(text.build);
    info->extract_size = VersionParseNumber(text.sizes[0]);
    info->package_extract_size = VersionParseNumber(text.sizes[1]);
    info->indexdb_extract_size = VersionParseNumber(text.sizes[2]);
    info->hdpack_img_extract_size = VersionParseNumber(text.sizes[3]);
    // Uses the parsed major and minor: 6 and 2 give 602, which VersionRecordValid checks next.
    info->version_code = VersionCodeOf(info->major, info->minor);
}

}  // namespace

int64_t VersionParseNumber(const char *text)
{
    // Null gives 0, as does text with no digits.
    if (!text) return 0;
    const char *p = text;
    bool negative = false;
    // At most one sign is taken; only '-' makes the result negative.
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    /* Accumulate as a negative number so that INT64_MIN is reachable. */
    int64_t value = 0;
    // The loop stops at the first non-digit, so "12ab" gives 12.
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        // value * 10 - digit would fall below INT64_MIN exactly when value < (INT64_MIN + digit) /
        // 10, with division truncating toward zero. After -922337203685477580, a digit 8 reaches
        // INT64_MIN exactly, while a 9 saturates.
        if (value < (INT64_MIN + digit) / 10) {
            // The remaining digits are skipped, so the saturated value is kept.
            value = INT64_MIN;
            while (p[1] >= '0' && p[1] <= '9') ++p;
            continue;
        }
        value = value * 10 - digit;
    }
    if (negative) return value;
    // INT64_MIN cannot be negated, so a positive value that large becomes INT64_MAX:
    // "9223372036854775808" gives INT64_MAX, and "-9223372036854775808" gives INT64_MIN.
    return value == INT64_MIN ? INT64_MAX : -value;
}

int32_t VersionParseNumber32(const char *text)
{
    int64_t v = VersionParseNumber(text);
    // Clamps to the int32 range instead of wrapping: "3000000000" gives INT32_MAX.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t VersionCodeOf(int32_t major, int32_t minor)
{
    // The sum is computed in 64 bits so a large major cannot overflow before the clamp. The
    // remainder keeps minor's sign, so major 6 with minor -5 gives 595, and with minor 123 gives
    // 623.
    int64_t code = static_cast<int64_t>(major) * 100 + minor % 100;
    if (code > INT32_MAX) return INT32_MAX;
    if (code < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(code);
}

bool VersionRecordValid(int32_t build_number, int32_t version_code)
{
    // Example: 0.99 gives code 99 and is rejected, as is any record with build number 0.
    return build_number != 0 && version_code > 99;
}

bool VersionSameModel(const char *sys_unique, const char *patch_unique)
{
    if (!sys_unique || !patch_unique) return false;
    // A null identifier never matches. Identifiers that agree over their first VERSION_UNIQUE_MAX
    // characters count as the same.
    return strncasecmp(sys_unique, patch_unique, VERSION_UNIQUE_MAX) == 0;
}

const char *VersionFormatTransition(const SystemVersionInfo *sys, const PatchVersionInfo *patch,
                                    char *buf, size_t size)
{
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!sys || !patch) return buf;
    // A system with a product version is shown by it, otherwise by its four numeric parts. The
    // patch side always uses its product version, which may be empty.
    if (sys->product_version[0] != '\0') {
        snprintf(buf, size, UPDT_LOG_TRANSITION "%s.%d" UPDT_LOG_TRANSITION_TO "%s.%d", sys->product_version,
                 sys->build_number, patch->product_version, patch->build_number);
    } else {
        snprintf(buf, size, UPDT_LOG_TRANSITION "%d.%d.%d.%d" UPDT_LOG_TRANSITION_TO "%s.%d", sys->major,
                 sys->minor, sys->build_phase, sys->build_number, patch->product_version,
                 patch->build_number);
    }
    return buf;
}

int GetSystemVersionInfo(const char *root, SystemVersionInfo *info, int *err)
{
    // These returns leave *err unset, since err itself may be null.
    if (!root || !info || !err) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    char info_path[128];
    char version_path[128];
    /* A root too long for these paths leaves them empty, which read as nothing: cut, they
     * could name other files. */
    if (!vexa::PathJoin(info_path, sizeof(info_path), root, VEXA_PATH_INFO_CONF)) info_path[0] = '\0';
    if (!vexa::PathJoin(version_path, sizeof(version_path), root, VEXA_PATH_VERSION))
        version_path[0] = '\0';

    char unique[VERSION_UNIQUE_MAX + 1];
    char os_name[VERSION_OS_NAME_MAX + 1];
    char major[kMajorSize], minor[kMinorSize], phase[kPhaseSize], build[kBuildSize];
    char product[VERSION_PRODUCT_MAX + 1];

    // unique is required and has its own error code, whereas a missing os_name falls back to the
    // default name.
    if (ReadKey(info_path, "unique", unique, sizeof(unique)) <= 0) {
        VLOG_ERR("fail to read company in %s", info_path);
        *err = UPDT_ERR_SYS_UNIQUE;
        return -1;
    }
    if (ReadKey(info_path, "os_name", os_name, sizeof(os_name)) <= 0)
        CopyText(os_name, sizeof(os_name), kDefaultOsName);

    /* The three required version keys, in the order they are read. */
    static const struct {
        const char *key;
        const char *what;
    } kRequired[] = {
        {"majorversion", "major version"},
        {"minorversion", "minor version"},
        {"buildphase", "buildphase"},
    };
    // dest pairs with kRequired by index, so both arrays must keep the same order and length.
    struct {
        char *buf;
        int size;
    } const dest[] = {{major, kMajorSize}, {minor, kMinorSize}, {phase, kPhaseSize}};
    for (size_t i = 0; i < sizeof(kRequired) / sizeof(kRequired[0]); ++i) {
        if (ReadKey(version_path, kRequired[i].key, dest[i].buf, dest[i].size) <= 0) {
            VLOG_ERR("fail to read %s in %s", kRequired[i].what, version_path);
            *err = UPDT_ERR_SYS_VERSION;
            return -1;
        }
    }
    // Only a negative result is logged; an absent product version is no error.
    if (ReadKey(version_path, "productversion", product, sizeof(product)) < 0)
        VLOG_ERR("fail to read porduct version in %s", version_path);
    // buildnumber is read after productversion but is required like the three keys above.
    if (ReadKey(version_path, "buildnumber", build, sizeof(build)) <= 0) {
        VLOG_ERR("fail to read buildnumber in %s", version_path);
        *err = UPDT_ERR_SYS_VERSION;
        return -1;
    }

    // Every field is stored before validation, so after the -1 below info still holds the parsed
    // record.
    info->major = VersionParseNumber32(major);
    info->minor = VersionParseNumber32(minor);
    info->build_number = VersionParseNumber32(build);
    info->build_phase = VersionParseNumber32(phase);
    info->version_code = VersionCodeOf(info->major, info->minor);
    CopyText(info->unique, sizeof(info->unique), unique);
    CopyText(info->os_name, sizeof(info->os_name), os_name);
    /* A failed or missing read leaves the zeroed buffer: an empty product version. */
    CopyText(info->product_version, sizeof(info->product_version), product);

    // Example: a system at major 0 and minor 99 gives code 99 and fails here with
    // UPDT_ERR_SYS_VERSION.
    if (!VersionRecordValid(info->build_number, info->version_code)) {
        VLOG_ERR("bad buildnumber or version of system in [%s]: %s, %s, %s", root, build, major,
                 minor);
        *err = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    return 0;
}

int GetPatchVersionInfo(const char *patch_dir, PatchVersionInfo *info, int *err)
{
    if (!patch_dir || !info || !err) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    char path[512];
    /* Cut to fit, the path would name another file. */
    const bool whole = vexa::PathJoin(path, sizeof(path), patch_dir, "VERSION");
    // A cut path or an unusable file sets the version error before any key is read.
    if (!whole || !PatchVersionFileUsable(path)) {
        VLOG_ERR("the file [%s]", path);
        *err = UPDT_ERR_PATCH_VERSION;
        return -1;
    }

    PatchVersionText text;
    // ReadPatchVersionKeys sets *err itself, so this return passes on its code unchanged.
    if (!ReadPatchVersionKeys(path, &text, err)) return -1;
    // info is written only once every required key was read, so a key failure leaves it untouched;
    // the validity check then runs on the filled record.
    FillPatchVersionInfo(text, info);

    if (!VersionRecordValid(info->build_number, info->version_code)) {
        VLOG_ERR("bad buildnumber or version of patch in [%s]: %s, %s, %s", path, text.build,
                 text.major, text.minor);
        *err = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    return 0;
}
