/* Summarize: one line that sums the look up, with what to do; the first rule that holds wins,
 * from what stops the appliance from booting to what only wants a restart. No advice loses the
 * only complete set of boot images: each one says what the next update does with it. */
#include <stdio.h>

#include "boot_backup_record.h"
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

bool Succeeded(const LastRun *run) { return run && run->verdict == LastRun::Verdict::kSucceeded; }

/* The last update was a small update that succeeded: its images are on the partition, and the
 * partition's list is the one before it (a small update writes none). */
bool SmallUpdateSet(const BootLook &boot, const LastRun *run)
{
    return Succeeded(run) && run->kind == LastRun::Kind::kSmallOrGroup && boot.looked &&
           boot.list.state != ListCheck::State::kVerifies;
}

/* The partition holds no set that anything vouches for: what is there to restore, and what the
 * next update does with it. */
void PartitionNotWhole(Status *s)
{
    const BootLook &boot = *s->boot;
    const std::string subject = boot.damaged ? "the boot partition cannot be read" : "the boot partition does not verify";
    // What the next update does with the partition.
    const std::string renew =
        boot.damaged ? "do not restart the appliance: apply the update again, which checks and repairs the partition "
                       "before it writes a whole new set (when it cannot, it ends with A 21 and writes nothing)"
                     : "apply the update again before the appliance restarts, which writes and verifies a whole new set";
    const BackupLook *b = s->backup ? &*s->backup : nullptr;
    const bool complete = b && b->state == BackupFolder::State::kComplete;
    if (complete && b->open) {
        Say(s, true, subject + " and a complete backup is kept: apply the update again",
            boot.damaged ? renew + "; its roll back can restore the backup"
                         : "apply the same update again before the appliance restarts; its roll back can restore the backup");
    } else if (complete) {
        Say(s, true, subject + " and a complete backup is kept: apply the update again",
            renew + "; the backup is kept, but " + b->closed_why);
    } else if (b && b->state == BackupFolder::State::kNotRoots && b->missing.empty()) {
        Say(s, true, subject + " and the only complete set is in a backup that root does not own, which the next update removes",
            "do not restart the appliance; copy " + b->path + " elsewhere first, then apply the update again, which "
            "writes and verifies a whole new set");
    } else if (b && b->kept && b->kept->state == BackupFolder::State::kComplete) {
        Say(s, true, subject + " and a complete set is kept in " + std::string(kBootKeptFolder) + ": apply the update again",
            renew + "; " + b->kept->path + " stays until an update succeeds, for a person to restore by hand");
    } else if (boot.ref && !boot.ref->volume.empty() && boot.ref->volume != s->volume) {
        Say(s, true, subject + "; the backup a roll back may restore is on " + boot.ref->volume,
            "look with -v " + boot.ref->volume + " before anything else");
    } else {
        Say(s, true, subject + " and no complete set exists anywhere",
            boot.damaged ? renew : "do not restart the appliance: apply the update again, which writes and verifies a whole new set");
    }
}

/* A full update that succeeded and whose appliance has not restarted since: the next boot
 * unpacks what it staged, and boots its new images with the old system if that is gone. */
bool StagedSystemMissing(const Status &s, const LastRun *run)
{
    if (!Succeeded(run) || run->kind != LastRun::Kind::kFull || run->restarted_since.value_or(false) || !s.staged)
        return false;
    const StagedLook &st = *s.staged;
    const bool written_since = run->started_at == 0 || st.list_time == 0 || st.list_time + 1 >= run->started_at;
    return !st.archive || !st.list_names_archive || !written_since;
}

}  // namespace

void LastRunSummary(const LastRun &run, std::string *summary, std::string *advice)
{
    switch (run.verdict) {
    case LastRun::Verdict::kSucceeded:
        *summary = "the last update succeeded" + (run.letter ? " (" + std::string(1, run.letter) + " 0)" : std::string());
        *advice = run.advice;
        return;
    case LastRun::Verdict::kFailed: {
        const std::string where =
            run.letter ? std::string(1, run.letter) + " " + std::to_string(run.code) : "code " + std::to_string(run.code);
        *summary = "the last update failed (" + where + "): " + run.words;
        *advice = run.advice;
        return;
    }
    case LastRun::Verdict::kNoVerdict:
        *summary = "the last update ended without a verdict (killed, or a power cut)";
        if (run.letter) *summary += " in " + StageLabel(run.letter) + Percent(run.percent);
        *advice = "look at the appliance with updater-status before anything else, then apply the same update again";
        return;
    }
}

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
    BootLook &boot = *s->boot;
    const LastRun *run = s->last_run ? &*s->last_run : nullptr;
    const BackupLook *backup = s->backup ? &*s->backup : nullptr;
    const bool small_set = SmallUpdateSet(boot, run);
    boot.whole_set = boot.looked && (boot.list.state == ListCheck::State::kVerifies || small_set);
    if (!boot.looked && !boot.write_cut_short && !boot.damaged) {
        Say(s, true, "the boot partition could not be looked at: " + boot.not_looked_why,
            "look again in a moment; if it stays so, check the boot device");
        return;
    }
    // A write cut short leaves images that nothing can show to be whole: as good as unverified.
    if (!boot.whole_set) {
        PartitionNotWhole(s);
        return;
    }
    if (boot.fs == BootLook::Fs::kErrors) {
        Say(s, true, "the boot partition's file system has errors: apply the update again",
            "the next update checks and repairs the boot partition before it writes it");
        return;
    }
    if (run && run->verdict != LastRun::Verdict::kSucceeded) {
        std::string summary, advice;
        LastRunSummary(*run, &summary, &advice);
        if (run->verdict == LastRun::Verdict::kNoVerdict)
            advice = backup && backup->open ? "apply the same update again; the complete backup it left is kept for its roll back"
                                            : "apply the same update again";
        Say(s, true, summary, advice);
        return;
    }
    if (StagedSystemMissing(*s, run)) {
        Say(s, true, "the last update succeeded, but the system it staged is not on " + s->staged->volume,
            "do not restart the appliance (it would boot the new boot images with the old system): if the update "
            "used another volume, look with -v VOLUME; otherwise apply the update again, which stages it afresh");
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
        Say(s, false,
            s->staged->volume == s->volume ? "update staged for the next boot"
                                           : "update staged for the next boot on " + s->staged->volume,
            "restart the appliance to finish the update");
        return;
    }
    if (small_set) {
        Say(s, false, "a small update is installed; the boot partition's list is older than its images",
            "nothing to do: a small update writes no list; its images take effect at the next boot");
        return;
    }
    Say(s, false, "healthy", "nothing to do");
}
