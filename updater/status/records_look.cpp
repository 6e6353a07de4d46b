/* LookAtRecords and LastRunOf: the last run, from the update log, the progress record and the
 * message file. */
#include <errno.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "key_value_lookup.h"
#include "line_reader.h"
#include "looks.h"
#include "open_regular.h"
#include "update_codes.h"
#include "verdict_table.h"
#include "vexa_paths.h"

namespace {

/* The longest progress record worth reading; the file holds one short record. */
constexpr size_t kRecordMax = 64;
/* A writer holds the record's lock for microseconds. */
constexpr int kRecordLockTries = 20;
constexpr useconds_t kRecordLockPauseUs = 500;
/* The longest message text kept for display. */
constexpr int kMessageMax = 4096;

/* A file in a world-writable folder, or a log, opened only when it is a regular file; a note
 * for anything else found at its name. */
vexa::UniqueFile OpenRecord(const char *path, std::vector<std::string> *notes, time_t *mtime)
{
    vexa::UniqueFile f = vexa::OpenRegularNoFollow(path);
    if (!f) {
        if (errno != ENOENT)
            notes->push_back(std::string(path) + (errno == ELOOP ? " is a symbolic link" : errno == EINVAL ? " is not a regular file" : " cannot be read") +
                             ": not read");
        return f;
    }
    struct stat st;
    if (mtime) *mtime = fstat(fileno(f.get()), &st) == 0 ? st.st_mtime : 0;
    return f;
}

/* The record's bytes, read under a shared lock so that none is half written; the lock is held
 * for the read alone and not waited for long, since the updater gives up a record whose lock
 * it cannot have within a few milliseconds. Without the lock the bytes are read all the same. */
size_t ReadRecord(int fd, char *buf, size_t size)
{
    bool locked = false;
    for (int attempt = 0; attempt < kRecordLockTries && !locked; ++attempt) {
        locked = flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (!locked) usleep(kRecordLockPauseUs);
    }
    ssize_t n;
    do {
        n = pread(fd, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    if (locked) flock(fd, LOCK_UN);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

/* The stamp "%Y/%m/%d %H:%M:%S" in local time; 0 when it is not one. */
time_t StampTime(const std::string &stamp)
{
    struct tm tm = {};
    const char *end = strptime(stamp.c_str(), "%Y/%m/%d %H:%M:%S", &tm);
    if (!end || *end) return 0;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    return t < 0 ? 0 : t;
}

/* The record was written by the run that started at stamp or later (a record of an earlier
 * run survives in /tmp until the appliance restarts). Unknown times count as the run's. */
bool RecordOf(const std::string &stamp, time_t record_time)
{
    const time_t started = StampTime(stamp);
    return started == 0 || record_time == 0 || record_time + 1 >= started;
}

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

std::optional<LastRun> LastRunOf(const UpdateLogHistory &history, const std::optional<ProgressRecord> &record,
                                 time_t record_time)
{
    const LoggedRun *logged = history.LastUpdate();
    const LoggedRun *last_start = history.LastStart();
    LastRun run;
    // A run of a group or small update logs no transition: one that died leaves only its start,
    // after the last run that said more, and its record.
    if (record && !record->Ending() && history.StartsAfterLastUpdate() > 0 && last_start &&
        RecordOf(last_start->started, record_time)) {
        run.started = last_start->started;
        run.verdict = LastRun::Verdict::kNoVerdict;
        run.letter = record->letter;
        run.percent = record->value;
        return run;
    }
    if (!logged && !record) return std::nullopt;
    const bool record_is_runs = record && (!logged || RecordOf(logged->started, record_time));
    if (logged) {
        run.started = logged->started;
        run.from_version = logged->from_version;
        run.to_version = logged->to_version;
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

void LookAtRecords(Status *status)
{
    time_t record_time = 0;
    if (vexa::UniqueFile f = OpenRecord(VEXA_PATH_PROGRESS, &status->notes, &record_time)) {
        char buf[kRecordMax];
        const size_t n = ReadRecord(fileno(f.get()), buf, sizeof buf);
        std::string_view text(buf, n);
        status->progress = ParseProgressRecord(text);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        status->progress_text = std::string(text);
        if (!status->progress && n > 0) status->notes.push_back(VEXA_PATH_PROGRESS " holds no progress record");
    }

    UpdateLogHistory history;
    if (vexa::UniqueFile f = OpenRecord(VEXA_PATH_UPDATE_LOG, &status->notes, nullptr)) {
        vexa::LineReader reader(f.get());
        while (std::optional<std::string_view> line = reader.Next()) history.Feed(*line);
    }
    status->last_run = LastRunOf(history, status->progress, record_time);

    // The analysis explains a refusal in the message file; one older than the run is not its.
    LastRun *run = status->last_run ? &*status->last_run : nullptr;
    if (!run || run->verdict != LastRun::Verdict::kFailed || (run->letter && run->letter != UPDT_STAGE_ANALYSIS)) return;
    time_t message_time = 0;
    if (vexa::UniqueFile f = OpenRecord(VEXA_PATH_MESSAGE, &status->notes, &message_time)) {
        if (!RecordOf(run->started, message_time)) return;
        char text[kMessageMax];
        const vexa::KeyValueLookup found = vexa::LookUpKeyValue(f.get(), "extramsg", text, sizeof text, 0);
        if (found.result > 0) run->message = text;
    }
}
