/* Splitting one key-value line, shared so that readers and writers agree on every line. */
#include "key_value_line.h"

namespace vexa {

std::string_view TrimSpaceView(std::string_view text)
{
    constexpr std::string_view kBlanks = "\t\n\r ";
    size_t first = text.find_first_not_of(kBlanks);
    // All blanks give an empty view at text's end, still pointing into the caller's text.
    if (first == std::string_view::npos) return text.substr(text.size());
    size_t last = text.find_last_not_of(kBlanks);
    text = text.substr(first, last - first + 1);
    // Both ends must be quotes: "a b" loses them, "x keeps its quote, and a lone " is shorter than
    // two and stays.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

std::optional<KeyValueParts> SplitKeyValue(std::string_view line)
{
    // Leading = are skipped: "==k=v" gives key k and value v; a line of only = has no key.
    size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) return std::nullopt;
    KeyValueParts parts{};
    parts.key_end = line.find('=', start);
    parts.key = line.substr(start, parts.key_end == std::string_view::npos
                                       ? std::string_view::npos
                                       : parts.key_end - start);
    if (parts.key_end == std::string_view::npos) return parts;
    std::string_view rest = line.substr(parts.key_end + 1);
    // Line feeds after the = are skipped and the value stops at the next one, so "k=" and "k=\n"
    // both have no value.
    size_t vstart = rest.find_first_not_of('\n');
    if (vstart == std::string_view::npos) return parts;
    rest = rest.substr(vstart);
    parts.value = rest.substr(0, rest.find('\n'));
    return parts;
}

bool LineHasKey(std::string_view line, std::string_view key)
{
    if (!line.empty() && (line.front() == '#' || line.front() == ';')) return false;
    auto parts = SplitKeyValue(line);
    return parts && TrimSpaceView(parts->key) == key;
}

}  // namespace vexa
