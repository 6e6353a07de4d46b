/* KeyValueText: key-value lines split by the library's own rules. */
#include "key_value_text.h"

#include "key_value_line.h"

KeyValueText::KeyValueText(std::string_view text)
{
    // Splits the text at each newline; a last line without one runs to the text's end, so
    // "a=1\nb=2" yields the lines a=1 and b=2.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::optional<vexa::KeyValueParts> parts = vexa::SplitKeyValue(line);
        // A line that does not split, or that has a key but no value, adds nothing.
        if (!parts || !parts->value) continue;
        const std::string_view key = vexa::TrimSpaceView(parts->key);
        if (!vexa::LineHasKey(line, key) || Get(key)) continue;  // comments; the first line wins
        pairs_.emplace_back(std::string(key), std::string(vexa::TrimSpaceView(*parts->value)));
    }
}

std::optional<std::string> KeyValueText::Get(std::string_view key) const
{
    // Searches the pairs one by one in file order; each key is stored only once.
    for (const auto &[k, v] : pairs_)
        if (k == key) return v;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> KeyValueText::WithPrefix(std::string_view prefix) const
{
    std::vector<std::pair<std::string, std::string>> found;
    // Because starts_with is used, an empty prefix matches every key.
    for (const auto &pair : pairs_)
        if (pair.first.starts_with(prefix)) found.push_back(pair);
    return found;
}
