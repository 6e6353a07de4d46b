// updater-status's summary: the first rule that holds, from what keeps the appliance from
// booting to what only wants a restart, and whether it needs attention.
#include <gtest/gtest.h>

#include <string>

#include "looks.h"
#include "verdict_table.h"

namespace {

/* A healthy look: the boot partition verified and clean, nothing else there. */
Status Healthy()
{
    // Every look is present: the boot partition was looked at, its file system is clean and its
    // list verifies, and the backup, staged and recovery looks are default-built. Each case
    // changes only what it tests, so only the rule under test can hold.
    Status s;
    s.boot = BootLook{};
    s.boot->looked = true;
    s.boot->fs = BootLook::Fs::kClean;
    s.boot->list.state = ListCheck::State::kVerifies;
    s.backup = BackupLook{};
    s.staged = StagedLook{};
    s.recovery = RecoveryLook{};
    return s;
}

// The run carries the verdict table's words and advice for its letter and code. A pair missing
// from the table, such as ('P', 0), leaves both empty.
LastRun RunOf(LastRun::Verdict verdict, char letter, int code)
{
    LastRun r;
    r.verdict = verdict;
    r.letter = letter;
    r.code = code;
    if (const VerdictEntry *e = VerdictFind(letter, code)) {
        r.words = e->words;
        r.advice = e->advice;
    }
    return r;
}

// Summarize sets the summary, attention and advice. Each case starts from Healthy(), applies one
// change and checks all three. A null summary stands for the failed-run text, which is built at
// run time from VerdictFind('P', 21).
TEST(StatusSummary, FirstRuleThatHoldsWins)
{
    struct Case {
        const char *what;
        void (*change)(Status *);
        const char *summary;
        bool attention;
    } cases[] = {
        {"healthy", [](Status *) {}, "healthy", false},
        {"staged and verified",
         [](Status *s) {
             // A regular archive whose verifying list names it, after a successful run, gives a
             // summary that needs no attention.
             s->staged->archive = FileEntry{"VexaUpgrade.tar", "file", 10};
             s->staged->list.state = ListCheck::State::kVerifies;
             s->staged->list_names_archive = true;
             s->last_run = RunOf(LastRun::Verdict::kSucceeded, 'R', 0);
         },
         "update staged for the next boot", false},
        {"staged without its list",
         [](Status *s) { s->staged->archive = FileEntry{"VexaUpgrade.tar.gz", "file", 10}; },
         "the staged system VexaUpgrade.tar.gz does not verify: apply the update again", true},
        {"a link at the staged name",
         [](Status *s) {
             // This matches the verified case except that the archive's type is "link". The
             // summary treats it as not verifying even though its list verifies and names it.
             s->staged->archive = FileEntry{"VexaUpgrade.tar", "link", 9};
             s->staged->list.state = ListCheck::State::kVerifies;
             s->staged->list_names_archive = true;
         },
         "the staged system VexaUpgrade.tar does not verify: apply the update again", true},
        {"recovery copy does not verify",
         [](Status *s) { s->recovery->state = RecoveryLook::State::kDoesNotVerify; },
         "the recovery copy on the system partition does not verify", true},
        {"last run failed, partition fine",
         [](Status *s) { s->last_run = RunOf(LastRun::Verdict::kFailed, 'P', 21); },
         nullptr, true},
        {"no verdict",
         [](Status *s) {
             // ('P', 0) is not in the table, so the summary is built from the stage name and
             // percent: "boot device (P) at 40%".
             s->last_run = RunOf(LastRun::Verdict::kNoVerdict, 'P', 0);
             s->last_run->percent = 40;
         },
         "the last update ended without a verdict (killed, or a power cut) in boot device (P) at 40%", true},
        {"file system errors win over a failed run",
         [](Status *s) {
             // Both a file-system error and a failed run hold here. The summary names the file
             // system, so that rule ranks before the failed-run rule.
             s->boot->fs = BootLook::Fs::kErrors;
             s->last_run = RunOf(LastRun::Verdict::kFailed, 'P', 21);
         },
         "the boot partition's file system has errors: apply the update again", true},
        {"partition does not verify, backup complete",
         [](Status *s) {
             // File-system errors are set here too, yet the summary speaks of the list with a
             // complete backup. So that rule ranks before the file-system rule.
             s->boot->list.state = ListCheck::State::kDoesNotVerify;
             s->backup->state = BackupLook::State::kComplete;
             s->boot->fs = BootLook::Fs::kErrors;
         },
         "the boot partition does not verify and a complete backup is kept: apply the update again", true},
        {"partition without a list, backup incomplete",
         [](Status *s) {
             // An absent list is summarized as not verifying, and an incomplete backup leaves no
             // complete set anywhere.
             s->boot->list.state = ListCheck::State::kAbsent;
             s->backup->state = BackupLook::State::kIncomplete;
         },
         "the boot partition does not verify and no complete set exists anywhere", true},
        {"partition not looked at",
         [](Status *s) {
             s->boot->looked = false;
             // The reason is quoted verbatim after the colon.
             s->boot->not_looked_why = "another user of the boot device held it for 10 s";
         },
         "the boot partition could not be looked at: another user of the boot device held it for 10 s", true},
        {"partition does not verify, backup complete but closed",
         [](Status *s) {
             s->boot->list.state = ListCheck::State::kDoesNotVerify;
             s->backup->state = BackupFolder::State::kComplete;
             // A closed_why on a complete backup does not change the summary: the backup is still
             // counted as kept.
             s->backup->closed_why = "a later run wrote the boot partition since it was taken";
         },
         "the boot partition does not verify and a complete backup is kept: apply the update again", true},
        {"partition does not verify, the only complete set another user's",
         [](Status *s) {
             s->boot->list.state = ListCheck::State::kDoesNotVerify;
             // When the only complete set is in a backup root does not own, the summary warns that
             // the next update removes it. The path is set for the advice, which the second test
             // checks.
             s->backup->state = BackupFolder::State::kNotRoots;
             s->backup->path = "/volume1/vexab@ckup";
         },
         "the boot partition does not verify and the only complete set is in a backup that root does not own, which "
         "the next update removes",
         true},
        {"partition does not verify, a set kept for a person",
         [](Status *s) {
             s->boot->list.state = ListCheck::State::kDoesNotVerify;
             // The kept folder is a separate BackupFolder with its own complete state. The summary
             // names it by its last path component, not its full path.
             s->backup->kept = BackupFolder{"/volume1/vexab@ckup.kept", BackupFolder::State::kComplete, 0, {}, {}, {}};
         },
         "the boot partition does not verify and a complete set is kept in vexab@ckup.kept: apply the update again", true},
        {"partition does not verify, its backup on another volume",
         [](Status *s) {
             s->boot->list.state = ListCheck::State::kDoesNotVerify;
             // A boot reference naming another volume turns the summary to where the roll-back
             // backup lies, here /volume2.
             s->boot->ref = BootRef{std::string(32, 'a'), "/volume2"};
         },
         "the boot partition does not verify; the backup a roll back may restore is on /volume2", true},
        {"partition damaged",
         [](Status *s) {
             s->boot->looked = false;
             // Unlike the not-looked-at case, damaged gives "cannot be read". With the default
             // backup look, no complete set exists.
             s->boot->damaged = true;
         },
         "the boot partition cannot be read and no complete set exists anywhere", true},
        {"a small update that succeeded",
         [](Status *s) {
             s->boot->list.state = ListCheck::State::kDoesNotVerify;
             s->last_run = RunOf(LastRun::Verdict::kSucceeded, 'R', 0);
             // A small or group update that succeeded accounts for a list that does not verify.
             // The summary says the list is older than the images and needs no attention.
             s->last_run->kind = LastRun::Kind::kSmallOrGroup;
         },
         "a small update is installed; the boot partition's list is older than its images", false},
        {"a full update that succeeded, its staged system gone",
         [](Status *s) {
             s->last_run = RunOf(LastRun::Verdict::kSucceeded, 'R', 0);
             s->last_run->kind = LastRun::Kind::kFull;
             // A full update succeeded, a staged volume is named and no archive is there, so the
             // summary reports the staged system missing and needs attention.
             s->staged->volume = "/volume1";
         },
         "the last update succeeded, but the system it staged is not on /volume1", true},
        {"a full update that succeeded, an older staged system",
         [](Status *s) {
             s->last_run = RunOf(LastRun::Verdict::kSucceeded, 'R', 0);
             s->last_run->kind = LastRun::Kind::kFull;
             // The run started at 2000, after the list's time of 1000. The verifying archive is
             // therefore older than the run and is not counted as the one it staged, giving the
             // same summary as no archive.
             s->last_run->started_at = 2000;
             s->staged->volume = "/volume1";
             s->staged->archive = FileEntry{"VexaUpgrade.tar", "file", 10};
             s->staged->list.state = ListCheck::State::kVerifies;
             s->staged->list_names_archive = true;
             s->staged->list_time = 1000;
         },
         "the last update succeeded, but the system it staged is not on /volume1", true},
        {"a full update that succeeded, booted since",
         [](Status *s) {
             s->last_run = RunOf(LastRun::Verdict::kSucceeded, 'R', 0);
             s->last_run->kind = LastRun::Kind::kFull;
             // With restarted_since set, the missing staged system is not reported and the summary
             // is healthy.
             s->last_run->restarted_since = true;
         },
         "healthy", false},
        {"an update running: nothing else is looked at",
         [](Status *s) {
             *s = Status{};
             // Everything is cleared first, so only the running rule can hold. The summary comes
             // from the record's stage and percent alone and needs no attention.
             s->running = RunningUpdate{42, ProgressRecord{'C', 35}};
         },
         "an update is running (process 42): staging (C) at 35%", false},
    };
    for (const Case &c : cases) {
        Status s = Healthy();
        c.change(&s);
        Summarize(&s);
        if (c.summary) EXPECT_EQ(s.summary, c.summary) << c.what;
        else EXPECT_EQ(s.summary, std::string("the last update failed (P 21): ") + VerdictFind('P', 21)->words) << c.what;
        EXPECT_EQ(s.attention, c.attention) << c.what;
        // Every rule, healthy included, must give some advice.
        EXPECT_FALSE(s.advice.empty()) << c.what;
    }
}

/* Whatever the partition, no advice lets the next update take the only complete set: a backup
 * that root does not own is to be copied elsewhere before anything else. */
TEST(StatusSummary, NoAdviceLosesTheOnlyCompleteSet)
{
    // The partition is first looked at and then damaged. In both runs the advice must begin by
    // telling the user not to restart and to copy the backup root does not own.
    for (bool damaged : {false, true}) {
        Status s = Healthy();
        s.boot->list.state = ListCheck::State::kDoesNotVerify;
        s.boot->looked = !damaged;
        s.boot->damaged = damaged;
        s.backup->state = BackupFolder::State::kNotRoots;
        s.backup->path = "/volume1/vexab@ckup";
        Summarize(&s);
        EXPECT_EQ(s.advice.rfind("do not restart the appliance; copy /volume1/vexab@ckup elsewhere first", 0), 0u) << s.advice;
        // An incomplete folder of another user's holds no set to keep.
        s = Healthy();
        s.boot->list.state = ListCheck::State::kDoesNotVerify;
        s.backup->state = BackupFolder::State::kNotRoots;
        // A missing image makes that folder incomplete, so the summary falls to "no complete set"
        // and not the next-update warning.
        s.backup->missing = {"zImage (missing)"};
        Summarize(&s);
        EXPECT_EQ(s.summary, "the boot partition does not verify and no complete set exists anywhere");
    }
}

}  // namespace
