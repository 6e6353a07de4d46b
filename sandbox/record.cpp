/* Call records of the stand-ins: written inside the appliance, read back by the tests. */
#include <string>
#include <vector>

#include "internal.h"

namespace vexa::sandbox::detail {

// Backslashes are doubled first, so a field that holds a literal backslash followed by "t" comes
// back from SplitRecord unchanged rather than as a tab.
std::string Escape(const std::string &field)
{
    std::string out;
    for (char c : field) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::vector<std::string> SplitRecord(const std::string &line)
{
    // Starts with one empty field, so an empty line gives one empty field and "a<TAB>b" gives two.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            char n = line[++i];
            fields.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace vexa::sandbox::detail
