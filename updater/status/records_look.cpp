/* LookAtRecords: the last run, from the update log, the progress record and the message file,
 * each believed only as the updater could have left it. */
#include <stdio.h>

#include "key_value_text.h"
#include "looks.h"
#include "trusted_file.h"
#include "update_codes.h"
#include "vexa_paths.h"

namespace {

/* The updater's record is a few bytes ("L:N:" and blanks); its message a few lines. */
constexpr size_t kRecordMax = 256;
constexpr size_t kMessageMax = 64 * 1024;
/* The log keeps every run; the last runs are all a look needs. */
constexpr size_t kLogTailMax = 1024 * 1024;

/* A file that is there but not the updater's, or not readable: noted, and nothing of it used. */
bool Usable(const TrustedRead &r, const char *path, Status *status)
{
    switch (r.state) {
    case TrustedRead::State::kRead: return true;
    case TrustedRead::State::kAbsent: return false;
    case TrustedRead::State::kNotBelieved:
        status->not_believed.push_back({path, r.why});
        status->notes.push_back(std::string(path) + " " + r.why + ": not the updater's, not believed");
        return false;
    case TrustedRead::State::kUnreadable:
        status->notes.push_back(std::string(path) + " " + r.why);
        return false;
    }
    return false;
}

}  // namespace

time_t BootTime()
{
    FILE *stat = fopen("/proc/stat", "re");
    if (!stat) return 0;
    char line[256];
    long long btime = 0;
    while (fgets(line, sizeof line, stat))
        if (sscanf(line, "btime %lld", &btime) == 1) break;
    fclose(stat);
    return static_cast<time_t>(btime);
}

// Read under the record's shared lock, so that none is half written.
TrustedRead ReadProgressFile() { return ReadTrustedFile(VEXA_PATH_PROGRESS, kRecordMax, true); }

void LookAtRecords(Status *status)
{
    const TrustedRead progress = ReadProgressFile();
    time_t record_time = 0;
    if (Usable(progress, VEXA_PATH_PROGRESS, status)) {
        record_time = progress.mtime.tv_sec;
        std::string_view text = progress.text;
        status->progress = ParseProgressRecord(text);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
        status->progress_text = std::string(text);
        if (!status->progress && !text.empty()) status->notes.push_back(VEXA_PATH_PROGRESS " holds no progress record");
    }

    UpdateLogHistory history;
    const TrustedRead log = ReadTrustedTail(VEXA_PATH_UPDATE_LOG, kLogTailMax);
    if (Usable(log, VEXA_PATH_UPDATE_LOG, status)) {
        std::string_view text = log.text;
        while (!text.empty()) {
            const size_t end = text.find('\n');
            history.Feed(text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
    }
    std::string later_call;
    status->last_run = LastRunOf(history, status->progress, record_time, &later_call);
    if (!later_call.empty()) status->notes.push_back(later_call);
    LastRun *run = status->last_run ? &*status->last_run : nullptr;
    if (!run) return;
    run->started_at = StampTime(run->started);
    if (const time_t booted = BootTime(); booted && run->started_at) run->restarted_since = booted > run->started_at;

    // The analysis explains a refusal in the message file; one older than the run is not its.
    if (run->verdict != LastRun::Verdict::kFailed || (run->letter && run->letter != UPDT_STAGE_ANALYSIS)) return;
    const TrustedRead message = ReadTrustedFile(VEXA_PATH_MESSAGE, kMessageMax, false);
    if (!Usable(message, VEXA_PATH_MESSAGE, status) || !WrittenSince(run->started, message.mtime.tv_sec)) return;
    if (std::optional<std::string> text = KeyValueText(message.text).Get("extramsg")) run->message = *text;
}
