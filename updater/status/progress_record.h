/* The progress record "L:N:" as the management interface reads it. */
#ifndef UPDT_STATUS_PROGRESS_RECORD_H
#define UPDT_STATUS_PROGRESS_RECORD_H

#include <optional>
#include <string_view>

struct ProgressRecord {
    char letter = 0;
    int value = 0;  /* a percentage while a run goes on; the negated code at a failure */

    /* A verdict: a failure (negative value) or a success record. */
    bool Ending() const;
};

/* The letter and the number between the first and second colon; what follows (bytes of an
 * earlier, longer record) is ignored. Nothing for anything else. */
std::optional<ProgressRecord> ParseProgressRecord(std::string_view text);

#endif
