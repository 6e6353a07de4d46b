/* VEXAChecksumVerify: checks every file line of dir/checksum.vexa, and its totals line. */
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <string_view>
#include <vector>

#include "checksum_list.h"
#include "line_reader.h"
#include "open_regular.h"
#include "path_join.h"
#include "raii.h"
#include "vexa_checksum.h"
#include "vlibc_error.h"

namespace vexa::checksum {

namespace {

constexpr std::string_view kTrailerTag = "Vexacksum";
constexpr size_t kFieldLimits[5] = {kNumberFieldMax, kNumberFieldMax, 255, kNumberFieldMax,
                                    kNumberFieldMax};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

/* The next blank-delimited word, cut at limit; what is cut off stays in s and begins the
 * next word. Empty when s holds only blanks. */
std::string_view NextWord(std::string_view &s, size_t limit)
{
    s = SkipBlanks(s);
    size_t n = 0;
    while (n < s.size() && n < limit && !IsBlank(s[n])) ++n;
    std::string_view word = s.substr(0, n);
    s.remove_prefix(n);
    return word;
}

/* A decimal number made only of digits. */
bool ParseNumber(std::string_view s, uint64_t *value)
{
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, unsigned(c - '0'), &v))
            return false;
    }
    *value = v;
    return true;
}

/* Field 4: digits, with a sign allowed (signed tells whether one was there); the verifier
 * accepts the sign only where the number is never used, for an empty file. */
bool ParseKey(std::string_view s, int64_t *value, bool *is_signed)
{
    *is_signed = !s.empty() && (s.front() == '-' || s.front() == '+');
    uint64_t digits;
    if (!ParseNumber(*is_signed ? s.substr(1) : s, &digits) || digits > INT64_MAX) return false;
    *value = s.front() == '-' ? -static_cast<int64_t>(digits) : static_cast<int64_t>(digits);
    return true;
}

struct Totals {
    uint64_t sizes = 0;
    uint64_t keys = 0;
    uint64_t samples = 0;
};

/* "#", blanks, "Vexacksum", and the three totals in order. */
bool TrailerMatches(std::string_view rest, const Totals &totals)
{
    if (NextWord(rest, rest.size()) != kTrailerTag) return false;
    const uint64_t expected[3] = {totals.sizes, totals.keys, totals.samples};
    for (uint64_t want : expected) {
        uint64_t got;
        if (!ParseNumber(NextWord(rest, rest.size()), &got) || got != want) return false;
    }
    return true;
}

using PathBuf = char[VEXA_CKSUM_PATH_MAX + 1];

/* Failures record their own site; nested operations have recorded theirs already. */
#define CKSUM_FAIL(code) (VLIBC_ERR_SET(code), (code))

int Fail(int code, VerifyReport *report, long line_no, std::string_view line)
{
    if (report) {
        report->line_no = line_no;
        report->line = line.substr(0, VEXA_CKSUM_LINE_MAX);
    }
    return code;
}

/* The tool's fields of the files a reader's walk has read already, by identity: a list that
 * names one file many times has it read once. */
class ToolCache {
public:
    int Get(const char *path, const struct stat &st, ToolFields *out)
    {
        const Key key{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                      st.st_ctim.tv_nsec, st.st_mode};
        if (auto it = fields_.find(key); it != fields_.end()) {
            *out = it->second;
            return 0;
        }
        const int rc = ToolFieldsGet(path, st, out);
        if (rc == 0) fields_.emplace(key, *out);
        return rc;
    }

private:
    using Key = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long, mode_t>;
    std::map<Key, ToolFields> fields_;
};

/* Checks one file line against the file it names and adds it to the totals; name receives the
 * name the line lists. */
int CheckFileLine(const char *dir, std::string_view text, bool flat_names, Totals *totals,
                  std::string_view *name, ToolCache *cache)
{
    std::string_view fields[5];
    for (size_t i = 0; i < 5; ++i) {
        fields[i] = NextWord(text, kFieldLimits[i]);
        if (i == 2) *name = fields[i];
        if (fields[i].empty()) return CKSUM_FAIL(VEXA_CKSUM_ERR_MISMATCH);
    }
    if (flat_names && !FlatName(fields[2])) return CKSUM_FAIL(VEXA_CKSUM_ERR_MISMATCH);
    uint64_t listed_size, listed_sample;
    int64_t key;
    bool key_signed;
    if (!ParseNumber(fields[1], &listed_size) || !ParseKey(fields[3], &key, &key_signed) ||
        !ParseNumber(fields[4], &listed_sample))
        return CKSUM_FAIL(VEXA_CKSUM_ERR_MISMATCH);

    /* A path too long for the list is not cut: the cut one could name another file. */
    PathBuf path;
    struct stat st;
    const bool found = PathJoin(path, sizeof path, dir, fields[2]) && lstat(path, &st) == 0;
    /* An empty file has no sample offset, so its field 4 may be any number; other lists
     * written elsewhere put a negative one there. */
    if (key_signed && !(found && S_ISREG(st.st_mode) && st.st_size == 0))
        return CKSUM_FAIL(VEXA_CKSUM_ERR_MISMATCH);
    if (!found) return CKSUM_FAIL(VEXA_CKSUM_ERR_STAT);

    ToolFields tool;
    if (int rc = cache ? cache->Get(path, st, &tool) : ToolFieldsGet(path, st, &tool)) return rc;

    totals->keys += static_cast<uint64_t>(key);  // modulo 2^64: a negative key subtracts
    long offset = static_cast<long>(key), sample = 0, size = 0;
    if (int rc = VEXAChecksumSample(path, &offset, &sample, &size)) return rc;
    if (listed_sample != static_cast<uint64_t>(sample) || listed_size != static_cast<uint64_t>(size))
        return CKSUM_FAIL(VEXA_CKSUM_ERR_MISMATCH);
    totals->samples += static_cast<uint64_t>(sample);

    /* The tool's fields are compared as text, cut as the list cuts them. */
    std::string_view crc_text = std::string_view(tool.crc).substr(0, kNumberFieldMax);
    std::string_view size_text = std::string_view(tool.size).substr(0, kNumberFieldMax);
    if (crc_text != fields[0] || size_text != fields[1]) return CKSUM_FAIL(VEXA_CKSUM_ERR_MISMATCH);
    totals->sizes += static_cast<uint64_t>(size);
    return 0;
}

/* The list's walk; with lines set it goes on past a failing line and records each one. */
int Walk(const char *dir, int strict, bool flat_names, VerifyReport *report, std::vector<LineCheck> *lines)
{
    if (report) *report = VerifyReport{};
    if (lines) lines->clear();
    if (!dir) return Fail(CKSUM_FAIL(VEXA_CKSUM_ERR_NO_DIR), report, 0, {});

    PathBuf list_path;
    if (!PathJoin(list_path, sizeof list_path, dir, VEXA_CKSUM_LIST_NAME))
        return Fail(CKSUM_FAIL(VEXA_CKSUM_ERR_OPEN), report, 0, {});
    /* A reader looking at a folder that others write never follows a link planted at the
     * list's name, nor waits on a FIFO swapped in after its own look, and reads a list of at
     * most kReaderListMax bytes, held in memory. */
    UniqueFile list(flat_names ? OpenRegularNoFollow(list_path) : UniqueFile(fopen(list_path, "re")));
    if (!list) return Fail(CKSUM_FAIL(VEXA_CKSUM_ERR_OPEN), report, 0, {});
    std::string held;
    if (flat_names) {
        held.resize(kReaderListMax + 1);
        held.resize(fread(held.data(), 1, held.size(), list.get()));
        if (ferror(list.get()) || held.size() > kReaderListMax) return Fail(CKSUM_FAIL(VEXA_CKSUM_ERR_OPEN), report, 0, {});
        list.reset();
    }
    ToolCache cache;

    Totals totals;
    long verified = 0;
    long line_no = 0;
    int first = 0;  // the first failure, when the walk goes on past it
    auto failed = [&](int rc, std::string_view line, bool trailer, std::string_view name) {
        if (lines) lines->push_back(LineCheck{line_no, trailer, std::string(name), rc});
        if (!first) first = Fail(rc, report, line_no, line);
        return lines == nullptr;  // stop here
    };
    std::optional<LineReader> reader;
    if (list) reader.emplace(list.get());
    std::string_view rest = held;
    const auto next = [&]() -> std::optional<std::string_view> {
        if (reader) return reader->Next();
        if (rest.empty()) return std::nullopt;
        const size_t end = rest.find('\n');
        const size_t n = end == std::string_view::npos ? rest.size() : end + 1;
        std::string_view line = rest.substr(0, n);
        rest.remove_prefix(n);
        return line;
    };
    while (std::optional<std::string_view> raw = next()) {
        ++line_no;
        std::string_view line = *raw;
        const bool too_long = line.size() > VEXA_CKSUM_LINE_MAX;  // the line end counts
        if (line.back() == '\n') {
            line.remove_suffix(1);
            // Lists written on other systems end their lines with "\r\n".
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        line = CText(line);
        if (too_long || line.empty()) {
            if (failed(CKSUM_FAIL(VEXA_CKSUM_ERR_MISMATCH), line, false, {})) return first;
            continue;
        }

        std::string_view text = SkipBlanks(line);
        if (!text.empty() && text.front() == '#') {
            const bool ok = TrailerMatches(text.substr(1), totals) && verified > 0;
            if (!ok) failed(CKSUM_FAIL(VEXA_CKSUM_ERR_MISMATCH), line, true, {});
            else if (lines) lines->push_back(LineCheck{line_no, true, {}, 0});
            return first;
        }
        std::string_view name;
        if (int rc = CheckFileLine(dir, text, flat_names, &totals, &name, flat_names ? &cache : nullptr)) {
            if (failed(rc, line, false, name)) return first;
            continue;
        }
        if (lines) lines->push_back(LineCheck{line_no, false, std::string(name), 0});
        ++verified;
    }
    /* The end of the list (or a read error) without a totals line. */
    if (!first && (strict || verified == 0)) return Fail(CKSUM_FAIL(VEXA_CKSUM_ERR_MISMATCH), report, 0, {});
    return first;
}

}  // namespace

bool FlatName(std::string_view name) { return name.find('/') == std::string_view::npos && name != "." && name != ".."; }

int VerifyList(const char *dir, int strict, VerifyReport *report)
{
    return Walk(dir, strict, false, report, nullptr);
}

int VerifyEachLine(const char *dir, int strict, bool flat_names, std::vector<LineCheck> *lines)
{
    std::vector<LineCheck> scratch;
    return Walk(dir, strict, flat_names, nullptr, lines ? lines : &scratch);
}

}  // namespace vexa::checksum

extern "C" int VEXAChecksumVerify(const char *dir, int strict)
{
    return vexa::checksum::VerifyList(dir, strict, nullptr);
}
