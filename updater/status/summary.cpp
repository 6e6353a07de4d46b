/* Summarize: one line that sums the look up, with what to do; the first rule that holds wins,
 * from what stops the appliance from booting to what only wants a restart. */
#include <stdio.h>

#include "looks.h"
#include "verdict_table.h"

namespace {

std::string Percent(const std::optional<int> &value)
{
    return value && *value >= 0 ? " at " + std::to_string(*value > 100 ? 100 : *value) + "%" : "";
}

void Say(Status *s, bool attention, std::string summary, std::string advice)
{
    s->attention = attention;
    s->summary = std::move(summary);
    s->advice = std::move(advice);
}

}  // namespace

void Summarize(Status *s)
{
    if (s->running) {
        std::string line = "an update is running";
        if (s->running->pid) line += " (process " + std::to_string(s->running->pid) + ")";
        if (s->running->progress && !s->running->progress->Ending())
            line += ": " + StageLabel(s->running->progress->letter) + Percent(s->running->progress->value);
        Say(s, false, line, "wait for it to end, then look again");
        return;
    }
    const BootLook &boot = *s->boot;
    const bool backup_whole = s->backup && s->backup->state == BackupLook::State::kComplete;
    if (!boot.looked && !boot.write_cut_short) {
        Say(s, true, "the boot partition could not be looked at: " + boot.not_looked_why,
            "look again in a moment; if it stays so, check the boot device");
        return;
    }
    // A write cut short leaves images that nothing can show to be whole: as good as unverified.
    if (boot.write_cut_short || boot.list.state != ListCheck::State::kVerifies) {
        if (backup_whole)
            Say(s, true, "the boot partition does not verify and a complete backup is kept: apply the update again",
                "apply the same update again before the appliance restarts; its roll back can restore the backup");
        else
            Say(s, true, "the boot partition does not verify and no complete set exists anywhere",
                "do not restart the appliance: apply the update again, which writes and verifies a whole new set");
        return;
    }
    if (boot.fs == BootLook::Fs::kErrors) {
        Say(s, true, "the boot partition's file system has errors: apply the update again",
            "the next update checks and repairs the boot partition before it writes it");
        return;
    }
    if (s->last_run && s->last_run->verdict == LastRun::Verdict::kFailed) {
        const LastRun &r = *s->last_run;
        std::string where = r.letter ? std::string(1, r.letter) + " " + std::to_string(r.code) : "code " + std::to_string(r.code);
        Say(s, true, "the last update failed (" + where + "): " + r.words, r.advice);
        return;
    }
    if (s->last_run && s->last_run->verdict == LastRun::Verdict::kNoVerdict) {
        const LastRun &r = *s->last_run;
        std::string line = "the last update ended without a verdict (killed, or a power cut)";
        if (r.letter) line += " in " + StageLabel(r.letter) + Percent(r.percent);
        Say(s, true, line,
            backup_whole ? "apply the same update again; the complete backup it left is kept for its roll back"
                         : "apply the same update again");
        return;
    }
    if (s->staged && s->staged->archive) {
        const StagedLook &st = *s->staged;
        if (st.archive->type != "file" || !st.list_names_archive || st.list.state != ListCheck::State::kVerifies) {
            Say(s, true, "the staged system " + st.archive->name + " does not verify: apply the update again",
                "the next boot would refuse it; apply the update again to stage it afresh");
            return;
        }
    }
    if (s->recovery && s->recovery->state == RecoveryLook::State::kDoesNotVerify) {
        Say(s, true, "the recovery copy on the system partition does not verify",
            "apply the update again; it writes the recovery copy afresh");
        return;
    }
    if (s->staged && s->staged->archive) {
        Say(s, false, "update staged for the next boot", "restart the appliance to finish the update");
        return;
    }
    Say(s, false, "healthy", "nothing to do");
}
