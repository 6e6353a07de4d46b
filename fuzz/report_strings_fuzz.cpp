/* The strings file of a patch and the report's substitution. Input: the strings file, then
 * the target text, separated by a "--8<--" line. Every text the report reads is read as the
 * report reads it, the target put in its first "%s" (a "%%" pair kept as written), at every
 * buffer size, and the package section and the reason composed from what was read: each
 * result is terminated within its buffer and a cut result is the start of the whole one. */
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "report.h"
#include "vlibc_file.h"

namespace {

constexpr int kTextSize = 512;

std::string Substituted(const std::string &text, const std::string &target)
{
    std::string out;
    bool done = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "%%") == 0) {
            out.append("%%");
            ++i;
        } else if (!done && text.compare(i, 2, "%s") == 0) {
            out.append(target);
            done = true;
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

void CheckSubstitution(const char *text, const std::string &target)
{
    const std::string whole = Substituted(text, target);
    for (size_t size : {size_t(4096), whole.size() + 1, whole.size(), size_t(1)}) {
        if (size == 0) continue;
        std::string out(size, '\x7f');
        const size_t n = ReportSubstituteTarget(text, target.c_str(), out.data(), size);
        FUZZ_CHECK(n < size && out[n] == '\0');
        FUZZ_CHECK(whole.compare(0, n, out.data(), n) == 0);
        FUZZ_CHECK(n == std::min(whole.size(), size - 1));
    }
}

/* One text as the report reads it: empty when missing or too long. */
std::string ReadText(const std::string &strings, const char *key)
{
    char buf[kTextSize];
    memset(buf, 0x7f, sizeof buf);
    if (VLIBCFileGetKeyValue(strings.c_str(), key, buf, kTextSize, 0) <= 0) return {};
    FUZZ_CHECK(memchr(buf, '\0', sizeof buf));
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vexa::fuzz;
    QuietLog();
    std::vector<std::string> parts = SplitParts(data, size, 2);
    const std::string strings = Scratch() / "strings";
    WriteFile(strings, parts[0]);
    std::string target = parts[1].substr(0, parts[1].find('\0'));

    const std::string not_enough = ReadText(strings, "not_enough_version");
    const std::string incompatible = ReadText(strings, "incompatible_desc");
    const std::string never = ReadText(strings, "never_support_desc");
    const std::string full = ReadText(strings, "full_volume_desc");
    const std::string confirm = ReadText(strings, "confirm_continue");

    CheckSubstitution(not_enough.c_str(), target);
    CheckSubstitution(target.c_str(), not_enough);

    char section[2 * (kTextSize + 2048 + 4)];
    ReportPackageSection(incompatible.c_str(), target.c_str(), never.c_str(), not_enough.c_str(),
                         section, sizeof section);
    FUZZ_CHECK(memchr(section, '\0', sizeof section));
    char small[16];
    ReportPackageSection(incompatible.c_str(), target.c_str(), never.c_str(), "", small, sizeof small);
    FUZZ_CHECK(memchr(small, '\0', sizeof small));

    for (bool full_volumes : {false, true}) {
        char reason[4096];
        ReportComposeReason(section, full_volumes, full.c_str(), confirm.c_str(), reason, sizeof reason);
        FUZZ_CHECK(memchr(reason, '\0', sizeof reason));
        if (section[0] == '\0' && !full_volumes) FUZZ_CHECK(reason[0] == '\0');
    }
    return 0;
}
