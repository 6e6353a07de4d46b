/* UpdateLogHistory: the runs of the update log, from the lines the updater writes there. */
#include "update_log_history.h"

#include "status_files.h"

namespace {

// The start and success markers must equal a line's whole text, while the transition and failure
// markers are prefixes with more text after them, so Feed compares them in those two different
// ways.
constexpr std::string_view kStart = UPDT_LOG_START;
constexpr std::string_view kTransition = UPDT_LOG_TRANSITION;
constexpr std::string_view kTransitionTo = UPDT_LOG_TRANSITION_TO;
constexpr std::string_view kSuccess = UPDT_LOG_SUCCESS;
constexpr std::string_view kFailure = UPDT_LOG_FAILURE;

/* The code of "...(errno = N)"; nothing when the text does not end so. */
std::optional<int> FailureCode(std::string_view rest)
{
    bool negative = !rest.empty() && rest.front() == '-';
    if (negative) rest.remove_prefix(1);
    long value = 0;
    size_t i = 0;
    // Takes at most nine digits, so the value stays below 10^9 and fits an int. For example, "-5)"
    // gives -5 and ")" or "-)" gives nothing; with ten digits the loop stops at i = 9, the tail
    // "0)" is not ")", and nothing is returned.
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 9; ++i) value = value * 10 + (rest[i] - '0');
    if (i == 0 || rest.substr(i) != ")") return std::nullopt;
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::optional<LogLine> ParseLogLine(std::string_view line)
{
    // Only one trailing '\n' is dropped, so the text can equal a marker exactly. Both views point
    // into the caller's buffer and are valid only while it lives.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    return LogLine{line.substr(0, tab), line.substr(tab + 1)};
}

void UpdateLogHistory::Feed(std::string_view raw)
{
    const std::optional<LogLine> line = ParseLogLine(raw);
    if (!line) return;
    const std::string_view text = line->text;
    if (text == kStart) {
        // A start closes the run before it. Only a run that said something replaces last_said_ and
        // resets the count. For example, after an update's start and transition, two other-mode
        // starts make starts_after_ 1, then 2, and the second start drops the first, silent, run.
        if (current_ && current_->Said()) {
            last_said_ = std::move(current_);
            starts_after_ = 0;
        }
        current_ = LoggedRun{};
        current_->started = std::string(line->stamp);
        ++starts_after_;
        return;
    }
    // Lines before the first start have no run to belong to and are skipped.
    if (!current_) return;  // a log that begins mid-run
    if (text.starts_with(kTransition)) {
        current_->transition = std::string(text);
        const std::string_view versions = text.substr(kTransition.size());
        const size_t to = versions.find(kTransitionTo);
        // Without the "to" marker the versions stay empty, but the transition text is kept, so
        // Said() still holds.
        if (to != std::string_view::npos) {
            current_->from_version = std::string(versions.substr(0, to));
            current_->to_version = std::string(versions.substr(to + kTransitionTo.size()));
        }
    } else if (text == kSuccess) {
        current_->verdict = LoggedRun::Verdict::kSucceeded;
        current_->code = 0;
    } else if (text.starts_with(kFailure)) {
        // A failure line whose tail is not a number closed by ")" leaves the verdict as it was.
        if (std::optional<int> code = FailureCode(text.substr(kFailure.size()))) {
            current_->verdict = LoggedRun::Verdict::kFailed;
            current_->code = *code;
        }
    }
}

const LoggedRun *UpdateLogHistory::LastUpdate() const
{
    // The run in progress counts first once it has said something, even before its verdict.
    if (current_ && current_->Said()) return &*current_;
    return last_said_ ? &*last_said_ : nullptr;
}
