/* Checks for the VERSION keys of a patch, with the limits of the readers on the appliance. */
#include "version_keys.h"

#include <stdlib.h>

namespace patchtool {

namespace {

// One row per known key: limit is the longest value in bytes that ParseVersionArg accepts, number
// demands plain decimal digits, and required marks the keys VersionSetProblem insists on.
struct KeyRule {
    const char *key;
    size_t limit;
    bool number;
    bool required;
};

/* The readers take a value of at most `limit` characters; numbers are plain decimals. */
constexpr KeyRule kRules[] = {
    {"unique", 128, false, true},
    {"productversion", 32, false, false},
    {"majorversion", 4, true, true},
    {"minorversion", 4, true, true},
    {"buildphase", 16, false, true},
    {"buildnumber", 8, true, true},
    {"extractsize", 127, true, false},
    {"packageextractsize", 127, true, false},
    {"indexdbextractsize", 127, true, false},
    {"vexahdpackimgextractsize", 127, true, false},
};

// Exact, case-sensitive match against the table; null for a key it does not list, so such keys get
// only the generic checks of ParseVersionArg.
const KeyRule *RuleFor(const std::string &key)
{
    for (const KeyRule &r : kRules)
        if (key == r.key) return &r;
    return nullptr;
}

bool IsDecimal(const std::string &v)
{
    // An empty string is not a number, and a sign, blank or point makes a value fail, so "-1" and
    // "1.0" are refused.
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string ParseVersionArg(const std::string &arg, std::pair<std::string, std::string> *kv)
{
    // Splits at the first '=', so "unique=a=b" gives key "unique" and value "a=b".
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return "'" + arg + "' is not KEY=VALUE";
    const std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    if (key.empty()) return "'" + arg + "' has no key";
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return "key '" + key + "' may hold only letters, digits and '_'";
    }
    if (value.empty()) return "key '" + key + "' has an empty value";
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"')
            return "the value of '" + key + "' holds a quote or a control character";
    // Tabs and line ends were already refused as control characters, so only the space needs
    // checking at the ends.
    if (value.front() == ' ' || value.back() == ' ')
        return "the value of '" + key + "' begins or ends with a blank";
    if (const KeyRule *rule = RuleFor(key)) {
        if (value.size() > rule->limit)
            return "the value of '" + key + "' is longer than " + std::to_string(rule->limit) + " characters";
        if (rule->number && !IsDecimal(value)) return "the value of '" + key + "' is not a decimal number";
    }
    *kv = {key, value};
    return {};
}

const std::string *FindKey(const KeyValues &kvs, const std::string &key)
{
    for (const auto &kv : kvs)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

std::string VersionSetProblem(const KeyValues &kvs)
{
    for (size_t i = 0; i < kvs.size(); ++i)
        for (size_t j = i + 1; j < kvs.size(); ++j)
            if (kvs[i].first == kvs[j].first) return "key '" + kvs[i].first + "' is given twice";
    for (const KeyRule &r : kRules)
        if (r.required && !FindKey(kvs, r.key)) return std::string("required key '") + r.key + "' is missing";
    // The required-key loop above covers majorversion, minorversion and buildnumber, so these
    // FindKey results are not null.
    const long major = atol(FindKey(kvs, "majorversion")->c_str());
    const long minor = atol(FindKey(kvs, "minorversion")->c_str());
    if (atol(FindKey(kvs, "buildnumber")->c_str()) == 0) return "buildnumber must not be 0";
    // Only the last two digits of minor count: major 1 and minor 0 give 100 and pass, major 0 and
    // minor 99 give 99 and fail, and minor 150 counts as 50.
    if (major * 100 + minor % 100 <= 99) return "majorversion and minorversion give a version below 1.0";
    return {};
}

std::string VersionFileText(const KeyValues &kvs)
{
    std::string text;
    // Lines follow the order of kvs; the quoting relies on values holding no '"', which
    // ParseVersionArg refuses.
    for (const auto &[key, value] : kvs) text += key + "=\"" + value + "\"\n";
    return text;
}

}  // namespace patchtool
