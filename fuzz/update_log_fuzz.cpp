/* The update log as updater-status reads it: fuzzed lines fed to the history, and the last run
 * drawn from it with a record parsed from the first line. The last update run said something,
 * a verdict has its words, and every text shown comes out without control bytes. */
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "looks.h"
#include "printable.h"
#include "update_log_history.h"

namespace {

void CheckShown(const std::string &text)
{
    for (char c : Printable(text)) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    UpdateLogHistory history;
    std::string_view first;
    bool have_first = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        if (!have_first) first = line, have_first = true;
        history.Feed(line);
        text.remove_prefix(line.size());
    }
    if (const LoggedRun *run = history.LastUpdate()) {
        FUZZ_CHECK(run->Said());
        CheckShown(run->started);
        CheckShown(run->transition);
    }
    FUZZ_CHECK(history.StartsAfterLastUpdate() >= 0);
    const std::optional<ProgressRecord> record = ParseProgressRecord(first);
    for (time_t when : {time_t(0), time_t(1), time_t(2000000000)}) {
        const std::optional<LastRun> last = LastRunOf(history, record, when);
        if (!last) continue;
        if (last->verdict != LastRun::Verdict::kNoVerdict) FUZZ_CHECK(!last->words.empty() && !last->advice.empty());
        else FUZZ_CHECK(last->words.empty());
        CheckShown(last->from_version);
        CheckShown(last->to_version);
    }
    return 0;
}
