/* Parsing sfdisk's partition line strictly: a cut or odd line gives no numbers. */
#include <charconv>

#include "partition_line.h"

namespace vexa {
namespace {

constexpr std::string_view kBlanks = " \t";

/* Next field at or after pos; pos moves to the character right after it. */
std::string_view NextField(std::string_view line, size_t &pos)
{
    size_t begin = line.find_first_not_of(kBlanks, pos);
    if (begin == std::string_view::npos) {
        pos = line.size();
        return {};
    }
    size_t end = line.find_first_of(kBlanks, begin);
    if (end == std::string_view::npos) end = line.size();
    pos = end;
    return line.substr(begin, end - begin);
}

template <typename T>
bool ToNumber(std::string_view text, int base, T *out)
{
    if (text.empty()) return false;
    const char *last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), last, *out, base);
    return ec == std::errc() && ptr == last;
}

}  // namespace

bool ParsePartitionLine(std::string_view line, PartitionLine *out)
{
    if (!out) return false;
    size_t pos = 0;
    std::string_view fields[5];
    for (auto &field : fields) {
        field = NextField(line, pos);
        if (field.empty()) return false;
    }
    // The type name follows the id; a line that stops at the id is cut short.
    if (pos >= line.size() || kBlanks.find(line[pos]) == std::string_view::npos) return false;

    PartitionLine parsed{};
    if (!ToNumber(fields[1], 10, &parsed.start) || !ToNumber(fields[3], 10, &parsed.sectors) ||
        !ToNumber(fields[4], 16, &parsed.id) || parsed.sectors < 0 || parsed.id < 0)
        return false;
    *out = parsed;
    return true;
}

}  // namespace vexa
