/* The VERSION file of a patch: the keys that the version records read, checked. */
#ifndef PATCHTOOL_VERSION_KEYS_H
#define PATCHTOOL_VERSION_KEYS_H

#include <string>
#include <utility>
#include <vector>

namespace patchtool {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

/* Splits "KEY=VALUE" and checks it: key syntax, value without line ends, quotes or blanks at
 * either end, the limits and number forms of the known keys. Empty when fine, else why not. */
std::string ParseVersionArg(const std::string &arg, std::pair<std::string, std::string> *kv);

/* The whole set: no key twice, the required keys present, a valid version (build number
 * not 0, major * 100 + minor % 100 above 99). Empty when fine. */
std::string VersionSetProblem(const KeyValues &kvs);

/* The value of key, or null. */
const std::string *FindKey(const KeyValues &kvs, const std::string &key);

/* The file text, one key="value" line each. */
std::string VersionFileText(const KeyValues &kvs);

}  // namespace patchtool

#endif
