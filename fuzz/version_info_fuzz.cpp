/* The version records: a fuzzed "vexainfo.conf" and "VERSION" of a system root, and a fuzzed
 * patch "VERSION", read by the program's own readers, then compared and described as the
 * analysis does. Input: vexainfo.conf, the system VERSION and the patch VERSION, separated
 * by "--8<--" lines. */
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "fuzz_support.h"
#include "vexa_paths.h"
#include "version_info.h"

namespace {

struct Roots {
    std::string system;
    std::string patch;
};

const Roots &Folders()
{
    static const Roots roots = [] {
        using namespace vexa::fuzz;
        Roots r{Scratch() / "root", Scratch() / "patch"};
        FUZZ_CHECK(mkdir(r.system.c_str(), 0755) == 0);
        FUZZ_CHECK(mkdir((r.system + "/etc.defaults").c_str(), 0755) == 0);
        FUZZ_CHECK(mkdir(r.patch.c_str(), 0755) == 0);
        return r;
    }();
    return roots;
}

/* A text field is terminated within its buffer. */
template <size_t N>
bool Terminated(const char (&text)[N])
{
    return memchr(text, '\0', N) != nullptr;
}

/* Sign and digits, saturated: counted wide so the check owes nothing to the code checked. */
int64_t ExpectedNumber(const char *p)
{
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    __int128 v = 0;
    const __int128 cap = static_cast<__int128>(1) << 64;
    for (; *p >= '0' && *p <= '9'; ++p) v = v >= cap ? cap : v * 10 + (*p - '0');
    if (negative) return v > -static_cast<__int128>(INT64_MIN) ? INT64_MIN : static_cast<int64_t>(-v);
    return v > INT64_MAX ? INT64_MAX : static_cast<int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vexa::fuzz;
    QuietLog();
    const Roots &roots = Folders();
    std::vector<std::string> parts = SplitParts(data, size, 3);
    WriteFile(roots.system + VEXA_PATH_INFO_CONF, parts[0]);
    WriteFile(roots.system + VEXA_PATH_VERSION, parts[1]);
    WriteFile(roots.patch + "/VERSION", parts[2]);

    SystemVersionInfo sys;
    memset(&sys, 0x5a, sizeof sys);
    int sys_err = 0;
    const int sys_rc = GetSystemVersionInfo(roots.system.c_str(), &sys, &sys_err);
    FUZZ_CHECK(sys_rc == 0 || (sys_rc == -1 && sys_err != 0));

    PatchVersionInfo patch;
    memset(&patch, 0x5a, sizeof patch);
    int patch_err = 0;
    const int patch_rc = GetPatchVersionInfo(roots.patch.c_str(), &patch, &patch_err);
    FUZZ_CHECK(patch_rc == 0 || (patch_rc == -1 && patch_err != 0));

    for (const std::string &part : parts) {
        const int64_t n = VersionParseNumber(part.c_str());
        FUZZ_CHECK(n == ExpectedNumber(part.c_str()));
        const int32_t n32 = VersionParseNumber32(part.c_str());
        FUZZ_CHECK(n32 == (n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n));
    }

    if (sys_rc == 0) {
        FUZZ_CHECK(Terminated(sys.unique) && Terminated(sys.os_name) && Terminated(sys.product_version));
        FUZZ_CHECK(VersionRecordValid(sys.build_number, sys.version_code));
        FUZZ_CHECK(sys.version_code == VersionCodeOf(sys.major, sys.minor));
    }
    if (patch_rc == 0) {
        FUZZ_CHECK(Terminated(patch.unique) && Terminated(patch.product_version));
        FUZZ_CHECK(VersionRecordValid(patch.build_number, patch.version_code));
        FUZZ_CHECK(patch.version_code == VersionCodeOf(patch.major, patch.minor));
    }
    if (sys_rc == 0 && patch_rc == 0) {
        VersionSameModel(sys.unique, patch.unique);
        char text[256];
        VersionFormatTransition(&sys, &patch, text, sizeof text);
        FUZZ_CHECK(Terminated(text));
        char tiny[3];
        VersionFormatTransition(&sys, &patch, tiny, sizeof tiny);
        FUZZ_CHECK(Terminated(tiny));
    }
    return 0;
}
