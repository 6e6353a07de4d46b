/* Key-value files: a fuzzed file, then a key and a value set and read back. What is set is
 * what is read (first and last occurrence alike), the key has exactly one line afterwards,
 * and every line that does not hold the key is kept byte for byte, in order.
 * Input: the key's line, the value's line, then the file's content. */
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "vlibc_file.h"

namespace {

constexpr std::string_view kBlanks = "\t\n\r ";

/* The file's own rule, written out again here so that the check does not lean on the code
 * it checks: blanks around, then one pair of enclosing double quotes. */
std::string_view Trim(std::string_view s)
{
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    s = s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

/* A line (as C functions see it: up to a NUL) holds the key when it is no comment and the
 * first non-empty piece between "=" characters, trimmed, is the key. */
bool HoldsKey(std::string_view line, std::string_view key)
{
    line = line.substr(0, line.find('\0'));
    if (!line.empty() && (line.front() == '#' || line.front() == ';')) return false;
    size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) return false;
    size_t end = line.find('=', start);
    return Trim(line.substr(start, end == std::string_view::npos ? end : end - start)) == key;
}

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        size_t n = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return lines;
}

std::vector<std::string_view> OtherLines(std::string_view text, std::string_view key, size_t *key_lines)
{
    std::vector<std::string_view> others;
    *key_lines = 0;
    for (std::string_view line : Lines(text)) {
        if (HoldsKey(line, key)) ++*key_lines;
        else others.push_back(line);
    }
    return others;
}

/* A key that the file can hold and give back as it is. */
bool UsableKey(std::string_view key)
{
    return !key.empty() && key.find_first_of(std::string_view("=\n\0", 3)) == std::string_view::npos &&
           Trim(key) == key && key.front() != '#' && key.front() != ';';
}

/* A value read back as it is: the reader trims what it returns. */
bool UsableValue(std::string_view value)
{
    return !value.empty() && value.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos &&
           Trim(value) == value;
}

std::string_view TakeLine(std::string_view &rest)
{
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    return line;
}

std::string ReadBack(const std::string &path, const std::string &key, int flags)
{
    int needed = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, flags);
    FUZZ_CHECK(needed > 0);
    std::string buf(static_cast<size_t>(needed), '\x7f');
    FUZZ_CHECK(VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(), needed, flags) == needed);
    FUZZ_CHECK(buf.back() == '\0');
    if (needed > 1) {
        // One byte short must be refused, not cut.
        FUZZ_CHECK(VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(), needed - 1, flags) == -1);
    }
    buf.pop_back();
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vexa::fuzz;
    QuietLog();
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    std::string_view key_line = TakeLine(rest);
    std::string_view value_line = TakeLine(rest);
    const std::string original(rest);
    const std::string path = Scratch() / "file.conf";
    WriteFile(path, original);

    // As the C interface sees them.
    const std::string key(key_line.substr(0, key_line.find('\0')));
    const std::string value(value_line.substr(0, value_line.find('\0')));

    // Whatever the key: reading never breaks, and a size asked for is a size that fits.
    for (int flags : {0, int(VLIBC_KEY_VALUE_LAST)}) {
        int needed = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, flags);
        if (needed > 0) {
            std::string buf(static_cast<size_t>(needed), '\0');
            FUZZ_CHECK(VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(), needed, flags) == needed);
            FUZZ_CHECK(strlen(buf.c_str()) + 1 == static_cast<size_t>(needed));
        }
    }

    const bool usable = UsableKey(key_line) && UsableValue(value_line);
    int set = VLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), nullptr);
    if (!usable) return 0;
    FUZZ_CHECK(set == 1);

    FUZZ_CHECK(ReadBack(path, key, 0) == value);
    FUZZ_CHECK(ReadBack(path, key, VLIBC_KEY_VALUE_LAST) == value);
    if (value.size() < 512) FUZZ_CHECK(VLIBCFileCheckKeyValue(path.c_str(), key.c_str(), value.c_str(), -7) == 1);

    std::string now;
    FUZZ_CHECK(ReadFile(path, &now));
    // A last line without its line end gets one when a line follows it: compare lines
    // as if each had one.
    std::string before = original;
    if (!before.empty() && before.back() != '\n') before.push_back('\n');
    if (!now.empty() && now.back() != '\n') now.push_back('\n');
    size_t key_lines_before, key_lines_now;
    std::vector<std::string_view> kept = OtherLines(now, key, &key_lines_now);
    std::vector<std::string_view> others = OtherLines(before, key, &key_lines_before);
    FUZZ_CHECK(key_lines_now == 1);
    FUZZ_CHECK(kept == others);

    // Each line taken apart by the line matcher agrees with the rule.
    for (std::string_view line : Lines(now)) {
        std::string copy(line.substr(0, line.find('\0')));
        FUZZ_CHECK(VLIBCFileLineKeyMatch(copy.data(), key.c_str()) == (HoldsKey(line, key) ? 1 : 0));
    }
    return 0;
}
