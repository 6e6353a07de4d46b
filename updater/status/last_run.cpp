/* LastRunOf: the last update from the update log's history and the progress record. */
#include <string.h>
#include <time.h>

#include "looks.h"
#include "update_codes.h"
#include "verdict_table.h"

namespace {

/* The record a call refused at its command line leaves, with nothing more in the log. */
bool RefusedCallRecord(const ProgressRecord &r) { return r.letter == UPDT_STAGE_ANALYSIS && r.value == -UPDT_ERR_BAD_OPTION; }

void Explain(LastRun *run)
{
    if (run->verdict == LastRun::Verdict::kNoVerdict) return;
    const auto unknown = [run] {
        run->words = "a verdict the updater does not write";
        run->advice = "look at the system log of the run";
    };
    if (run->letter) {
        if (const VerdictEntry *e = VerdictFind(run->letter, run->code)) {
            run->words = e->words;
            run->advice = e->advice;
        } else {
            unknown();
        }
        return;
    }
    // Only the update log kept the code: every stage that ends with it.
    const std::vector<const VerdictEntry *> entries = VerdictFindCode(run->code);
    if (entries.empty()) {
        unknown();
        return;
    }
    run->words = entries[0]->words;
    run->advice = entries[0]->advice;
    for (size_t i = 1; i < entries.size(); ++i)
        if (strcmp(entries[i]->words, run->words.c_str()) != 0) run->words += "; or " + std::string(entries[i]->words);
    if (entries.size() > 1 && run->words.find("; or ") != std::string::npos)
        run->advice = "the stage is not known (the progress record is gone): look at the system log of the run, then apply the update again";
}

}  // namespace

time_t StampTime(const std::string &stamp)
{
    struct tm tm = {};
    const char *end = strptime(stamp.c_str(), "%Y/%m/%d %H:%M:%S", &tm);
    if (!end || *end) return 0;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    return t < 0 ? 0 : t;
}

bool WrittenSince(const std::string &stamp, time_t written)
{
    const time_t started = StampTime(stamp);
    return started == 0 || written == 0 || written + 1 >= started;
}

std::optional<LastRun> LastRunOf(const UpdateLogHistory &history, std::optional<ProgressRecord> record,
                                 time_t record_time, std::string *note)
{
    const LoggedRun *logged = history.LastUpdate();
    const LoggedRun *last_start = history.LastStart();
    LastRun run;
    // A record written since a start that the log says nothing more of is that call's, unless
    // it is a failure: a failing run logs its verdict before it writes its record, so such a
    // record is the logged run's, and the later start another mode's.
    if (record && history.StartsAfterLastUpdate() > 0 && last_start && WrittenSince(last_start->started, record_time)) {
        if (RefusedCallRecord(*record)) {
            // It changed nothing: the last update is still the one the log tells, its record lost.
            if (note)
                *note = "a later call of the updater (started " + last_start->started +
                        ") was refused at its command line (A 21): it changed nothing";
            record.reset();
        } else if (record->value >= 0) {
            // A group or small update logs no transition: one that died, or ended between its
            // success record and its log line, leaves only its start and its record.
            run.started = last_start->started;
            run.kind = LastRun::Kind::kSmallOrGroup;
            run.letter = record->letter;
            if (record->Ending()) run.verdict = LastRun::Verdict::kSucceeded;
            else run.percent = record->value;
            Explain(&run);
            return run;
        }
    }
    if (!logged && !record) return std::nullopt;
    const bool record_is_runs = record && (!logged || WrittenSince(logged->started, record_time));
    if (logged) {
        run.started = logged->started;
        run.from_version = logged->from_version;
        run.to_version = logged->to_version;
        run.kind = logged->transition.empty() ? LastRun::Kind::kSmallOrGroup : LastRun::Kind::kFull;
    }
    if (logged && logged->verdict != LoggedRun::Verdict::kNone) {
        run.verdict = logged->verdict == LoggedRun::Verdict::kSucceeded ? LastRun::Verdict::kSucceeded
                                                                       : LastRun::Verdict::kFailed;
        run.code = logged->code;
        if (record_is_runs && record->Ending() && -record->value == logged->code) run.letter = record->letter;
    } else if (record_is_runs && record->Ending()) {
        // The success record comes before the log's line: a run ended between the two.
        run.verdict = record->value == 0 ? LastRun::Verdict::kSucceeded : LastRun::Verdict::kFailed;
        run.letter = record->letter;
        run.code = -record->value;
    } else if (!logged) {
        return std::nullopt;  // a record of a run the log does not know, still going on: none to tell
    } else {
        run.verdict = LastRun::Verdict::kNoVerdict;
        if (record_is_runs) {
            run.letter = record->letter;
            run.percent = record->value;
        }
    }
    Explain(&run);
    return run;
}
