/* The space trimming: a fuzzed text trimmed in place and into another buffer. Both give the
 * text without tab, LF, CR and space around it and then without one pair of enclosing double
 * quotes, and its length. */
#include <string.h>

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "vlibc_file.h"

namespace {

std::string Expected(std::string_view s)
{
    constexpr std::string_view kBlanks = "\t\n\r ";
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    s = s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return std::string(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vexa::fuzz;
    QuietLog();
    // The text as a C string: up to its first NUL.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strlen(text.c_str()));
    const std::string want = Expected(text);

    std::string in_place = text;
    FUZZ_CHECK(VLIBCStrTrimSpace(in_place.data(), nullptr) == static_cast<int>(want.size()));
    FUZZ_CHECK(strcmp(in_place.c_str(), want.c_str()) == 0);

    std::string same = text;
    FUZZ_CHECK(VLIBCStrTrimSpace(same.data(), same.data()) == static_cast<int>(want.size()));
    FUZZ_CHECK(strcmp(same.c_str(), want.c_str()) == 0);

    std::string src = text;
    std::string dst(text.size() + 1, '\x7f');
    FUZZ_CHECK(VLIBCStrTrimSpace(src.data(), dst.data()) == static_cast<int>(want.size()));
    FUZZ_CHECK(strcmp(dst.c_str(), want.c_str()) == 0);
    FUZZ_CHECK(src == text);

    // A destination inside the text after its start is refused, the text untouched.
    if (text.size() >= 1) {
        std::string overlap = text;
        FUZZ_CHECK(VLIBCStrTrimSpace(overlap.data(), overlap.data() + 1) == -1);
        FUZZ_CHECK(overlap == text);
    }
    return 0;
}
