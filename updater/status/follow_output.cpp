/* The texts of --follow: a record as a bar, as a line, or as a JSON object; then the verdict. */
#include "follow.h"

#include <stdio.h>

#include "looks.h"
#include "output.h"
#include "printable.h"
#include "update_codes.h"
#include "verdict_table.h"

namespace {

// Each of the 24 cells stands for about 4 percent: 40% fills 40 * 24 / 100 = 9 cells, and the
// integer division drops the rest.
constexpr int kBarWidth = 24;
// Pads each label to 18 columns so that the bars of different stages start in the same column; a
// longer label is not cut here.
constexpr const char *kLabelFormat = "%-18s";

// Either done letter is shown as 100%, whatever value the record carries.
bool Done(char letter) { return letter == UPDT_STAGE_DONE || letter == UPDT_STAGE_DONE_S; }

std::string Label(char letter)
{
    char text[64];
    snprintf(text, sizeof text, kLabelFormat, StageLabel(letter).c_str());
    return text;
}

/* "[#####...]  40%", or the failure's code. */
std::string Bar(const ProgressRecord &r, bool known)
{
    // A negative value carries the failure's code negated, so -21 shows as "failed with code 21".
    if (r.value < 0) return "failed with code " + std::to_string(-r.value);
    const int percent = Done(r.letter) ? 100 : r.value > 100 ? 100 : r.value;
    char bar[kBarWidth + 1];
    // When the share is not known, every cell stays empty and the percentage is a dash.
    const int filled = known ? percent * kBarWidth / 100 : 0;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    char text[kBarWidth + 16];
    if (known) snprintf(text, sizeof text, "[%s] %3d%%", bar, percent);
    else snprintf(text, sizeof text, "[%s]   -%%", bar);
    return text;
}

/* One line redrawn in place: back to its start, the text, the rest of the line erased. */
std::string Redrawn(const std::string &label, const std::string &bar)
{
    std::string line(1, '\r');
    // The escape sequence erases from the cursor to the line's end, so a shorter text leaves
    // nothing of a longer one behind it.
    line.append(label).append(1, ' ').append(bar).append("\033[K");
    return line;
}

}  // namespace

std::string FollowRecordText(FollowForm form, const ProgressRecord &record, const std::string &record_text, pid_t pid)
{
    switch (form) {
    case FollowForm::kJson: return FollowProgressJson(record, record_text, pid);
    case FollowForm::kTerminal: return Redrawn(Label(record.letter), Bar(record, true));
    case FollowForm::kLines: break;
    }
    // The lines form applies the same failure and clamping rules as Bar, but without the bar.
    if (record.value < 0) return StageLabel(record.letter) + " failed with code " + std::to_string(-record.value) + "\n";
    const int percent = Done(record.letter) ? 100 : record.value > 100 ? 100 : record.value;
    return StageLabel(record.letter) + " " + std::to_string(percent) + "%\n";
}

std::string FollowStartText(FollowForm form)
{
    // Every other form gets an empty string, so nothing is written before the first record.
    if (form != FollowForm::kTerminal) return "";
    // The analysis writes no record until the flash phase begins.
    return Redrawn(Label(UPDT_STAGE_ANALYSIS), Bar(ProgressRecord{UPDT_STAGE_ANALYSIS, 0}, false));
}

std::string FollowVerdictText(FollowForm form, const Status &status, int exit_status)
{
    std::string summary = "no update on record", advice = "nothing to do";
    if (status.last_run) LastRunSummary(*status.last_run, &summary, &advice);
    if (form == FollowForm::kJson) return FollowVerdictJson(status, summary, advice, exit_status);
    // The terminal's record line has no line end, so the verdict starts on a fresh line.
    std::string out = form == FollowForm::kTerminal ? "\n" : "";
    out += "updater-status: " + Printable(summary) + "\n  what to do: " + Printable(advice) + "\n";
    if (status.last_run && !status.last_run->message.empty())
        out += "  message: " + Printable(status.last_run->message) + "\n";
    return out;
}
