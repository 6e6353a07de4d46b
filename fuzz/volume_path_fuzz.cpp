/* The volume path parser and the name matcher. Input: one byte of matcher flags (prefix,
 * suffix, ignore case), then the volume path, the text and the pattern, separated by
 * "--8<--" lines. A parsed path began with a supported prefix and its number is the value of
 * the digits after it; the case-sensitive matcher agrees with a plain reading of its modes. */
#include <limits.h>
#include <string.h>

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "vexa_fs.h"

namespace {

struct Prefix {
    std::string_view text;
    int kind;
};
constexpr Prefix kPrefixes[] = {
    {"/volumeX", VOL_KIND_X},         {"/volumeUSB", VOL_KIND_USB},
    {"/volumeSATA", VOL_KIND_SATA},   {"/volumeGluster", VOL_KIND_GLUSTER},
    {"/volume", VOL_KIND_INTERNAL},
};

void CheckVolumePath(const std::string &path)
{
    VOLUME_ID id{-77, -77};
    const int rc = VLIBCVolumePathParse(path.c_str(), &id);
    const Prefix *match = nullptr;
    for (const Prefix &p : kPrefixes) {
        if (path.compare(0, p.text.size(), p.text) == 0) {
            match = &p;
            break;
        }
    }
    std::string_view rest;
    if (match) rest = std::string_view(path).substr(match->text.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    const bool number_only = digits > 0 && (digits == rest.size() || rest[digits] == '/');
    const bool supported =
        match && (number_only || (match->kind != VOL_KIND_INTERNAL && match->kind != VOL_KIND_X));
    if (!supported) {
        FUZZ_CHECK(rc == 0 && id.number == -77 && id.kind == -77);
        return;
    }
    FUZZ_CHECK(rc == 1 && id.kind == match->kind);
    // The number as the digits say, where an int holds it (a sign before them counts too).
    if (digits > 0 && digits <= 9) FUZZ_CHECK(id.number == atoi(std::string(rest.substr(0, digits)).c_str()));
}

void CheckMatch(const std::string &text, const std::string &pattern, int flags)
{
    const int rc = VLIBCFileLineMatch(text.c_str(), pattern.c_str(), flags);
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (flags & FILE_MATCH_NOCASE) return;
    int want;
    if (text[0] == '#' || text[0] == ';') {
        want = 0;
    } else if (flags & FILE_MATCH_PREFIX) {
        want = strncmp(text.c_str(), pattern.c_str(), pattern.size()) == 0;
    } else if (flags & FILE_MATCH_SUFFIX) {
        std::string_view t(text);
        size_t nl = t.rfind('\n');
        if (nl != std::string_view::npos) t = t.substr(0, nl);
        want = t.size() >= pattern.size() && t.substr(t.size() - pattern.size()) == pattern;
    } else {
        want = text.find(pattern) != std::string::npos;
    }
    FUZZ_CHECK(rc == want);
}

std::string CString(const std::string &s) { return s.substr(0, s.find('\0')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vexa::fuzz;
    QuietLog();
    if (size == 0) return 0;
    const uint8_t bits = data[0];
    std::vector<std::string> parts = SplitParts(data + 1, size - 1, 3);
    std::string path = CString(parts[0]);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    CheckVolumePath(path);

    int flags = 0;
    if (bits & 1) flags |= FILE_MATCH_PREFIX;
    if (bits & 2) flags |= FILE_MATCH_SUFFIX;
    if (bits & 4) flags |= FILE_MATCH_NOCASE;
    CheckMatch(CString(parts[1]), CString(parts[2]), flags);
    return 0;
}
