/* The progress record as updater-status reads it: a fuzzed file content. A record taken has a
 * capital letter and a bounded number, and the same record written as the updater writes it,
 * over the fuzzed bytes, reads the same again. */
#include <stdio.h>

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "progress_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<ProgressRecord> r = ParseProgressRecord(text);
    if (!r) return 0;
    FUZZ_CHECK(r->letter >= 'A' && r->letter <= 'Z');
    FUZZ_CHECK(r->value >= -1000000 && r->value <= 1000000);
    char record[32];
    const int n = snprintf(record, sizeof record, "%c:%d:      ", r->letter, r->value);
    FUZZ_CHECK(n > 0);
    std::string over(text);
    if (over.size() < static_cast<size_t>(n)) over.resize(static_cast<size_t>(n));
    over.replace(0, static_cast<size_t>(n), record);
    const std::optional<ProgressRecord> again = ParseProgressRecord(over);
    FUZZ_CHECK(again && again->letter == r->letter && again->value == r->value);
    return 0;
}
