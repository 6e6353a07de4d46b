/* The update log read as a history of runs: where each began and what it said. */
#ifndef UPDT_STATUS_UPDATE_LOG_HISTORY_H
#define UPDT_STATUS_UPDATE_LOG_HISTORY_H

#include <optional>
#include <string>
#include <string_view>

/* One run as the update log tells it, from its "Start of the update..." line on. */
struct LoggedRun {
    enum class Verdict { kNone, kSucceeded, kFailed };
    std::string started;      /* the stamp of its start line */
    std::string transition;   /* "Upgrade from version X to version Y", when the analysis accepted */
    std::string from_version; /* X and Y of the transition */
    std::string to_version;
    Verdict verdict = Verdict::kNone;
    int code = 0;             /* the failure's code */

    /* Something beyond its start: a run of the update mode (other modes log only the start). */
    bool Said() const { return !transition.empty() || verdict != Verdict::kNone; }
};

/* One line: its stamp and its text, split at the first tab; nothing for a line without one. */
struct LogLine {
    std::string_view stamp;
    std::string_view text;
};
std::optional<LogLine> ParseLogLine(std::string_view line);

/* Fed the log's lines in order; keeps the last run that said something and the starts after it. */
class UpdateLogHistory {
public:
    void Feed(std::string_view line);

    /* The last run of the update mode; null when the log holds none. */
    const LoggedRun *LastUpdate() const;
    /* The last start of all (null when none), and how many starts came after the last run of
     * the update mode (each another mode's, or a run that died before its analysis ended). */
    const LoggedRun *LastStart() const { return current_ ? &*current_ : nullptr; }
    int StartsAfterLastUpdate() const { return current_ && current_->Said() ? 0 : starts_after_; }

private:
    std::optional<LoggedRun> current_;
    std::optional<LoggedRun> last_said_;
    int starts_after_ = 0;
};

#endif
