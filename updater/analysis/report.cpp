/* Compatibility report ("soft check"): a hard stop for systems too old, warnings otherwise. */
#include "vexa_paths.h"
#include "report.h"

#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "capacity.h"
#include "packages.h"
#include "raii.h"
#include "run_state.h"
#include "update_codes.h"
#include "upgrade_rules.h"
#include "version_info.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_list.h"

namespace {

// ReadText always clears and fills kTextSize bytes, so every text buffer passed to it must hold at
// least that many.
constexpr int kTextSize = 512;
constexpr int kItemsSize = 2048;
constexpr int kReasonSize = 4096;

/* Packages whose installed version the new release does not run. */
const PackageRow kReportIncompatible[] = {
    {"Symform", "Symform"},
    {"IDrive", "iDrive"},
    {"xCloud", "xCloud"},
    {"WonderBox", "WonderBox"},
    {"elephantdrive", "ElephantDrive"},
    {"XunleiYuanCheng", "Xunlei"},
    {"Zarafa", "Zarafa"},
    {"bittorrentsync", "BitTorrentSync"},
    {"CloudFleet", "CloudFleet"},
    {"MinumServer", "MinumServer"},
};

/* Packages the new release no longer supports at all. */
const PackageRow kReportNeverSupported[] = {
    {"Asterisk", "Asterisk"},
    {"LoadBalancer", "LoadBalancer"},
};

/* One text of the strings file; empty when missing or too long. */
void ReadText(const char *strings, const char *key, char *buf)
{
    // The whole buffer is cleared first, so a failed read leaves no stale text, even before the
    // explicit empty string below.
    memset(buf, 0, kTextSize);
    if (VLIBCFileGetKeyValue(strings, key, buf, kTextSize, 0) <= 0) {
        VLOG_ERR("Failed to find key " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
        buf[0] = '\0';
    }
}

// report_failure only decides whether a failed write is logged; the setter's result goes no
// further, so callers cannot see the failure.
void SetReportKey(const char *key, const char *value, bool report_failure)
{
    if (VLIBCFileSetKeyValue(VEXA_PATH_REPORT, key, value, nullptr) < 0 && report_failure)
        VLOG_ERR("Failed to set key value " VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
}

/* Directory part of the program's path, or empty after a failed copy. */
std::string PatchDirectory()
{
    // dirname may modify its argument and may return a pointer into it, so it works on a heap copy
    // that UniqueMalloc frees. The std::string returned copies the result before that copy is
    // destroyed.
    vexa::UniqueMalloc<char> copy(strdup(g_run_options.prog_path));
    if (!copy) {
        VLOG_ERR("Failed to strdup, err=%m");
        return {};
    }
    return dirname(copy.get());
}

/* Hard stop for systems too old to be upgraded in one step; true when the report ends. */
bool HardStop(const SystemVersionInfo &sys, const char *strings)
{
    VLOG_ERR("orgOrvixVersion=%d", sys.version_code);
    char text[kTextSize];
    ReadText(strings, "not_enough_version", text);
    char target[128];
    // Example: version code 402 gives the target "<os_name> 4.3", which replaces the first "%s" of
    // the not_enough_version text.
    snprintf(target, sizeof(target), "%s %s", sys.os_name, IntermediateRelease(sys.version_code));
    char reason[kReasonSize];
    ReportSubstituteTarget(text, target, reason, sizeof(reason));
    SetReportKey("can_continue", "no", false);
    SetReportKey("reason", reason, true);
    // Only an empty reason, from a missing or overlong text, makes this return false; RunSoftCheck
    // then goes on with the package and volume checks.
    if (reason[0] == '\0') return false;
    VLOG_ERR("Version not enough");
    return true;
}

/* Joins one list of items; a failed join keeps the items that fitted. */
void JoinItems(const StrList *list, char *buf, const char *what)
{
    // The separator is empty because each item is already a whole HTML list element.
    if (VLIBCListDumpToStr(list, "", buf, kItemsSize) < 0)
        VLOG_ERR("Failed to dump %s list to string", what);
}

// Returns the same code that RunSoftCheck gives when it has warnings to show, so only the log
// tells the two apart.
int SoftCheckFailed()
{
    VLOG_ERR("soft check failed");
    return UPDT_ERR_REPORT;
}

}  // namespace

size_t ReportSubstituteTarget(const char *text, const char *target, char *out, size_t size)
{
    // Null or zero-size output gives 0 with nothing written; a null text gives an empty result of
    // length 0.
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!text) return 0;
    /* Only the first conversion is the target's place; "%%" is a pair kept as written, so the
     * "s" after it is no conversion. */
    std::string result;
    bool substituted = false;
    // Example: "100%% of %s" with target "X 4.3" gives "100%% of X 4.3"; a second "%s" would stay
    // literal.
    for (const char *p = text; *p; ++p) {
        // p[1] is at worst the terminator, so a '%' at the end is copied alone and the scan never
        // reads past the string.
        if (p[0] == '%' && p[1] == '%') {
            result.append(p, 2);
            ++p;
        } else if (!substituted && p[0] == '%' && p[1] == 's') {
            result += target ? target : "";
            substituted = true;
            ++p;
        } else {
            result += *p;
        }
    }
    // Cutting at size - 1 keeps room for the terminator; the returned length is that of the cut
    // text.
    size_t n = std::min(result.size(), size - 1);
    memcpy(out, result.data(), n);
    out[n] = '\0';
    return n;
}

void ReportPackageSection(const char *incompatible_desc, const char *incompatible_items,
                          const char *never_desc, const char *never_items, char *out,
                          size_t size)
{
    // A null or empty item list counts as absent, and its heading is then left out as well.
    bool has_incompatible = incompatible_items && incompatible_items[0];
    bool has_never = never_items && never_items[0];
    // With both lists present the order is: incompatible heading, its items, "<br>",
    // never-supported heading, its items, "<br>". snprintf cuts an overlong section at size - 1.
    if (has_incompatible && has_never)
        snprintf(out, size, "%s%s<br>%s%s<br>", incompatible_desc, incompatible_items, never_desc,
                 never_items);
    else if (has_incompatible)
        snprintf(out, size, "%s%s<br>", incompatible_desc, incompatible_items);
    else if (has_never)
        snprintf(out, size, "%s%s<br>", never_desc, never_items);
    else if (size)
        out[0] = '\0';
}

void ReportComposeReason(const char *package_section, bool volumes_full, const char *full_desc,
                         const char *confirm, char *out, size_t size)
{
    if (size == 0) return;
    out[0] = '\0';
    // An empty reason is what RunSoftCheck reads as nothing to tell the user.
    if (package_section[0] == '\0' && !volumes_full) return;
    // A long reason is cut at the buffer's limit (checking the result tells GCC the cut is
    // meant); a formatting failure leaves no text.
    if (snprintf(out, size, "%s%s<br>%s", package_section, volumes_full ? full_desc : "",
                 confirm) < 0)
        out[0] = '\0';
}

int RunSoftCheck(void)
{
    // Example: with the program at /p/updater, the strings file is /p/texts/<lang>/strings.
    std::string patch_dir = PatchDirectory();
    if (patch_dir.empty()) return UPDT_ERR_REPORT;
    std::string strings = patch_dir + "/texts/" + g_run_options.lang + "/strings";
    // The earlier report is removed first, so a failure before any key is written leaves no old
    // report behind; a failed unlink is ignored.
    unlink(VEXA_PATH_REPORT);

    // The language names one folder below texts/: a code with a "/" could read any file.
    if (strchr(g_run_options.lang, '/') || !VLIBCFileIsRegular(strings.c_str())) {
        VLOG_ERR("Failed to get strings! %s" VLIBC_ERR_FMT, strings.c_str(), VLIBC_ERR_ARGS);
        return UPDT_ERR_REPORT;
    }
    SystemVersionInfo sys{};
    int err = 0;
    // The running system's records are read from root "/"; a failure here returns before any
    // report key is written.
    if (GetSystemVersionInfo("/", &sys, &err) != 0) {
        VLOG_ERR("Failed to get system info, errorNum = %d", err);
        VLOG_ERR("Failed to parse version to update");
        return UPDT_ERR_REPORT;
    }
    // Builds below UPDT_BUILD_PATH_MIN need an intermediate release. HardStop ends the check only
    // when it could write a reason; otherwise the warnings below still run.
    if (sys.build_number < UPDT_BUILD_PATH_MIN && HardStop(sys, strings.c_str()))
        return UPDT_ERR_REPORT;

    StrList *incompatible = VLIBCListAlloc(512);
    StrList *never = VLIBCListAlloc(512);
    // The guard frees both lists on every return below, including the allocation failure.
    vexa::ScopeGuard free_lists([&] {
        VLIBCListFree(incompatible);
        VLIBCListFree(never);
    });
    if (!incompatible || !never) {
        VLOG_ERR("Failed to allocate list");
        return SoftCheckFailed();
    }
    PackageCollectEnabled(kReportIncompatible,
                          sizeof(kReportIncompatible) / sizeof(kReportIncompatible[0]), true,
                          &incompatible);
    PackageCollectEnabled(kReportNeverSupported,
                          sizeof(kReportNeverSupported) / sizeof(kReportNeverSupported[0]), true,
                          &never);

    // Room for two headings, two joined lists and two "<br>": 2 * (512 + 2048 + 4) = 5128 bytes.
    char package_section[2 * (kTextSize + kItemsSize + 4)] = "";
    // Headings are read only when some listed package is enabled, so these keys are needed only
    // then.
    if (incompatible->count > 0 || never->count > 0) {
        char incompatible_desc[kTextSize], never_desc[kTextSize];
        ReadText(strings.c_str(), "incompatible_desc", incompatible_desc);
        ReadText(strings.c_str(), "never_support_desc", never_desc);
        char incompatible_items[kItemsSize] = "", never_items[kItemsSize] = "";
        JoinItems(incompatible, incompatible_items, "incompatible");
        JoinItems(never, never_items, "never_support");
        ReportPackageSection(incompatible_desc, incompatible_items, never_desc, never_items,
                             package_section, sizeof(package_section));
    }

    PatchVersionInfo patch{};
    std::string version_dir = PatchDirectory();
    // The patch is the program's directory again; its VERSION record supplies the package extract
    // size for the volume check.
    if (version_dir.empty() || GetPatchVersionInfo(version_dir.c_str(), &patch, &err) != 0) {
        VLOG_ERR("Failed to get patch info, errorNum = %d", err);
        return SoftCheckFailed();
    }
    char full_desc[kTextSize] = "";
    bool volumes_full = CheckPackageSizeFullVolume(patch.package_extract_size);
    if (volumes_full) ReadText(strings.c_str(), "full_volume_desc", full_desc);

    char confirm[kTextSize] = "";
    // Read under the same condition that makes ReportComposeReason write a reason, so an empty
    // reason never needs this text.
    if (package_section[0] != '\0' || volumes_full)
        ReadText(strings.c_str(), "confirm_continue", confirm);
    char reason[kReasonSize];
    ReportComposeReason(package_section, volumes_full, full_desc, confirm, reason,
                        sizeof(reason));

    // can_continue is "yes" even with warnings; only HardStop writes "no".
    SetReportKey("can_continue", "yes", true);
    SetReportKey("reason", reason, true);
    // A non-empty reason returns UPDT_ERR_REPORT, the same code as the failures above.
    if (reason[0] == '\0') return 0;
    VLOG_ERR("Inform user or block update flow");
    return UPDT_ERR_REPORT;
}
