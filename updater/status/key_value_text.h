/* A small key-value file already read into memory (the message file), split as the updater's
 * own reader splits it. */
#ifndef UPDT_STATUS_KEY_VALUE_TEXT_H
#define UPDT_STATUS_KEY_VALUE_TEXT_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class KeyValueText {
public:
    explicit KeyValueText(std::string_view text);

    /* The first value of key, trimmed and unquoted; nothing when no line gives it one. */
    std::optional<std::string> Get(std::string_view key) const;
    /* Every key that begins with prefix, with its value, in the file's order (the first line
     * of each key). */
    std::vector<std::pair<std::string, std::string>> WithPrefix(std::string_view prefix) const;

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

#endif
