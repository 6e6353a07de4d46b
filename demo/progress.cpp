/* The progress watch: shows each progress record of the run as it comes. */
#include <json-c/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "demo.h"
#include "update_codes.h"
#include "verdict_table.h"

namespace vexa::demo {

namespace {

constexpr int kBarWidth = 24;

}  // namespace

Record ParseRecord(const std::string &text)
{
    // "L:N:" and whatever an earlier, longer record left behind
    Record r;
    if (text.size() < 4 || text[1] != ':') return r;
    const char *start = text.c_str() + 2;
    char *end = nullptr;
    const long value = strtol(start, &end, 10);
    if (end == start || *end != ':') return r;
    r.letter = text[0];
    r.value = static_cast<int>(value);
    return r;
}

std::optional<std::string> FollowedRecord(const std::string &line)
{
    json_object *event = json_tokener_parse(line.c_str());
    if (!event) return std::nullopt;
    std::optional<std::string> record;
    json_object *kind, *text;
    if (json_object_object_get_ex(event, "event", &kind) && strcmp(json_object_get_string(kind), "progress") == 0 &&
        json_object_object_get_ex(event, "record", &text))
        record = json_object_get_string(text);
    json_object_put(event);
    return record;
}

const char *StageName(char letter)
{
    const char *words = StageWords(letter);
    return words ? words : "?";
}

std::string ProgressWatch::Line(double at) const
{
    char head[64];
    snprintf(head, sizeof head, "  %6.1fs  %c %-12s ", at, last_.letter, StageName(last_.letter));
    std::string line = head;
    if (last_.value < 0) return line + "failed with code " + std::to_string(-last_.value);
    const bool done = last_.letter == UPDT_STAGE_DONE || last_.letter == UPDT_STAGE_DONE_S;
    const int percent = done ? 100 : last_.value > 100 ? 100 : last_.value;
    std::string bar(static_cast<size_t>(percent * kBarWidth / 100), '#');
    bar.resize(kBarWidth, '.');
    char tail[32];
    if (done) snprintf(tail, sizeof tail, "[%s] done", bar.c_str());
    else if (stages_.size() == 1 && last_.value == 0 && last_.letter == UPDT_STAGE_ANALYSIS)
        snprintf(tail, sizeof tail, "[%s]   -%%", bar.c_str());  // the analysis writes no record
    else snprintf(tail, sizeof tail, "[%s] %3d%%", bar.c_str(), percent);
    return line + tail;
}

/* A terminal gets one line per stage, redrawn as it moves; a log one line per new record. */
void ProgressWatch::Show(double at, bool changed)
{
    if (!terminal_) {
        if (changed) printf("%s\n", Line(at).c_str());
    } else {
        printf("\r%s\033[K", Line(at).c_str());
        open_line_ = true;
    }
    fflush(stdout);
}

void ProgressWatch::Start()
{
    // The run begins with the analysis, which leaves no record until the flash phase starts.
    last_ = Record{UPDT_STAGE_ANALYSIS, 0};
    stages_ = {{UPDT_STAGE_ANALYSIS, 0.0}};
    Show(0.0, true);
}

void ProgressWatch::Sample(const std::optional<std::string> &file, double at)
{
    const Record r = file ? ParseRecord(*file) : Record{};
    if (r.letter == 0 || r == last_) {
        if (terminal_) Show(at, false);
        return;
    }
    if (r.letter != last_.letter) {
        if (terminal_ && open_line_) printf("\n");
        stages_.push_back({r.letter, at});
    }
    last_ = r;
    Show(at, true);
}

void ProgressWatch::Finish(double at)
{
    if (terminal_) {
        Show(at, false);
        printf("\n");
        open_line_ = false;
    }
    fflush(stdout);
}

}  // namespace vexa::demo
