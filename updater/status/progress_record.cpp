/* ParseProgressRecord: "L:N:" with whatever an earlier record left behind. */
#include "progress_record.h"

#include "update_codes.h"

bool ProgressRecord::Ending() const
{
    // Any negative value is a verdict; 0 is one only with letter UPDT_STAGE_DONE or
    // UPDT_STAGE_DONE_S.
    return value < 0 || ((letter == UPDT_STAGE_DONE || letter == UPDT_STAGE_DONE_S) && value == 0);
}

std::optional<ProgressRecord> ParseProgressRecord(std::string_view text)
{
    // Needs at least a letter, colon, digit and colon, as in "A:5:"; "A:-:" passes here but later
    // fails for want of a digit.
    if (text.size() < 4 || text[1] != ':') return std::nullopt;
    const char letter = text[0];
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    size_t i = 2;
    const bool negative = text[i] == '-';
    if (negative) ++i;
    long value = 0;
    const size_t digits_from = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping keeps value from overflowing long.
        if (value > 1000000) return std::nullopt;  // no record carries such a number
    }
    if (i == digits_from || i >= text.size() || text[i] != ':') return std::nullopt;
    return ProgressRecord{letter, static_cast<int>(negative ? -value : value)};
}
