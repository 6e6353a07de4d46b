/* StatusText: the look for a person, the summary first. */
#include <stdio.h>

#include "output.h"
#include "printable.h"
#include "verdict_table.h"

namespace {

// Sizes are rounded down. From 10 MiB they are shown in MiB and from 10 KiB in KiB. For example,
// 15,000,000 bytes shows as 14 MiB, 20,000 as 19 KiB, and 9,000 as 9000 bytes.
std::string Size(uint64_t bytes)
{
    // 48 bytes hold the largest 64-bit number, at 20 digits, with its unit.
    char text[48];
    if (bytes >= 10ull << 20) snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
    else if (bytes >= 10ull << 10) snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(bytes >> 10));
    else snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

// Only regular files show a size. Links, folders and the rest show their type in its place, since
// their size tells nothing about content.
std::string Entry(const FileEntry &e)
{
    std::string line = Printable(e.name);
    if (e.type == "file") line += ", " + Size(e.size);
    else line += " (" + e.type + ")";
    return line;
}

// A failure with an empty name, the list's totals line, prints its reason alone, without a leading
// name.
void Failures(std::string *out, const std::vector<ListFailure> &failures)
{
    for (const ListFailure &f : failures)
        *out += "    not verified: " + (f.name.empty() ? std::string() : Printable(f.name) + ": ") + Printable(f.why) + "\n";
}

// A negative progress value means the record gives no percent, so only the stage label is shown.
void Running(std::string *out, const Status &s)
{
    *out += "Update running: ";
    *out += s.running->pid ? "process " + std::to_string(s.running->pid) : std::string("process not known");
    if (const auto &p = s.running->progress) {
        *out += ", " + StageLabel(p->letter);
        if (p->value >= 0) {
            *out += ' ';
            *out += std::to_string(p->value);
            *out += '%';
        }
    }
    *out += "\n";
}

void Last(std::string *out, const Status &s)
{
    if (!s.last_run) {
        *out += "Last update: none on record\n";
        return;
    }
    const LastRun &r = *s.last_run;
    *out += "Last update: " + (r.started.empty() ? std::string("start not logged") : "started " + Printable(r.started));
    // The target version is printed only when a source version was logged, since a small or group
    // update logs neither.
    if (!r.from_version.empty()) *out += ", from " + Printable(r.from_version) + " to " + Printable(r.to_version);
    *out += "\n";
    switch (r.verdict) {
    case LastRun::Verdict::kSucceeded:
        *out += "  succeeded" + (r.letter ? " (" + std::string(1, r.letter) + ":0)" : std::string()) + "\n";
        break;
    case LastRun::Verdict::kFailed:
        *out += "  failed with " + (r.letter ? std::string(1, r.letter) + " " : std::string("code ")) + std::to_string(r.code) +
                ": " + r.words + "\n  what to do: " + r.advice + "\n";
        // The message file's text only comes with a refusal, so it is shown only for a failure.
        if (!r.message.empty()) *out += "  message: " + Printable(r.message) + "\n";
        break;
    case LastRun::Verdict::kNoVerdict:
        *out += s.running ? "  going on now" : "  ended without a verdict (killed, or a power cut)";
        if (r.letter) {
            *out += " in " + StageLabel(r.letter);
            if (r.percent && *r.percent >= 0) *out += " at " + std::to_string(*r.percent) + "%";
        }
        *out += "\n";
        break;
    }
}

void Boot(std::string *out, const BootLook &b)
{
    *out += "Boot partition " + b.device + ": ";
    // When the partition was not looked at, the checker's lines are shown only if it was found
    // damaged or with errors, to explain why.
    if (!b.looked) {
        *out += "not looked at: " + b.not_looked_why;
        if (b.fsck_exit) *out += "; e2fsck -fn exit " + std::to_string(*b.fsck_exit);
        *out += "\n";
        if (b.damaged || b.fs == BootLook::Fs::kErrors)
            for (const std::string &line : b.fsck_output) *out += "    e2fsck: " + Printable(line) + "\n";
        return;
    }
    switch (b.fs) {
    case BootLook::Fs::kClean: *out += "file system clean"; break;
    // -1 stands in when the checker's exit code was not kept.
    case BootLook::Fs::kErrors: *out += "file system has errors (e2fsck -fn exit " + std::to_string(b.fsck_exit.value_or(-1)) + ")"; break;
    case BootLook::Fs::kNotChecked: *out += "file system not checked (" + b.fs_why + ")"; break;
    }
    switch (b.list.state) {
    case ListCheck::State::kVerifies: *out += "; its checksum.vexa verifies its images\n"; break;
    case ListCheck::State::kDoesNotVerify: *out += "; its checksum.vexa does NOT verify its images\n"; break;
    case ListCheck::State::kAbsent: *out += "; it holds no checksum.vexa\n"; break;
    }
    for (const FileEntry &e : b.images) *out += "    " + Entry(e) + "\n";
    Failures(out, b.list.not_verified);
    if (b.fs == BootLook::Fs::kErrors)
        for (const std::string &line : b.fsck_output) *out += "    e2fsck: " + Printable(line) + "\n";
    // A reference with an empty volume means its last writer kept no backup.
    if (b.ref)
        *out += "  it names the backup a roll back may restore: " +
                (b.ref->volume.empty() ? std::string("none (its last writer, a group update, kept none)")
                                       : "token " + Printable(b.ref->token) + " on " + Printable(b.ref->volume)) +
                "\n";
}

/* "a backup of 6.2-7321's boot set, taken 2026/12/13 15:00:00 for the full update to 6.2-7400" */
std::string Taken(const BackupRecord &r)
{
    // A record with no update kind leaves the phrase as "for the update to" followed by the patch.
    std::string line = "a backup of " + (r.system.empty() ? std::string("an unnamed system") : Printable(r.system)) + "'s boot set";
    if (!r.taken.empty()) line += ", taken " + Printable(r.taken);
    if (!r.patch.empty()) line += " for the " + (r.update.empty() ? std::string() : Printable(r.update) + " ") + "update to " + Printable(r.patch);
    return line;
}

// Absent and not-a-folder states return at once, with no record, images or missing lines.
void Folder(std::string *out, const BackupFolder &b, const char *what)
{
    *out += what + Printable(b.path) + ": ";
    switch (b.state) {
    case BackupFolder::State::kAbsent: *out += "absent\n"; return;
    case BackupFolder::State::kNotAFolder: *out += "something that is not a folder (not followed)\n"; return;
    // Without a record, the folder's own checksum list is what made it complete, so the line says
    // so.
    case BackupFolder::State::kComplete: *out += b.record ? "a complete set" : "a complete set that its list verifies"; break;
    case BackupFolder::State::kIncomplete: *out += "incomplete"; break;
    case BackupFolder::State::kNotRoots:
        *out += std::string(b.missing.empty() ? "a complete set, but " : "incomplete, and ") + "owned by user " +
                std::to_string(b.owner) + ", not by root: no update keeps it";
        break;
    }
    *out += b.record ? "; " + Taken(*b.record) + "\n" : "\n";
    for (const FileEntry &e : b.images) *out += "    " + Entry(e) + "\n";
    for (const std::string &m : b.missing) *out += "    missing: " + Printable(m) + "\n";
}

void Backup(std::string *out, const BackupLook &b)
{
    Folder(out, b, "Backup ");
    // The open or closed line belongs only to a folder that is there.
    if (b.state != BackupFolder::State::kAbsent) {
        if (b.open) *out += "  kept for the next run: its roll back restores this set\n";
        else *out += "  closed: no roll back restores from it (" + Printable(b.closed_why) + ")\n";
    }
    if (b.kept) {
        Folder(out, *b.kept, "Kept for a person ");
        *out += "  a closed set that an update kept aside; no roll back restores from it, and an update that succeeds removes it\n";
    }
    // The leftover's name is the backup path with ".retired" added.
    if (b.retired_leftover)
        *out += "  " + Printable(b.path) + ".retired: a backup that an ending took out of use and did not finish removing; "
                "no run restores from it, the next update removes it\n";
}

void Staged(std::string *out, const StagedLook &st)
{
    *out += "Staged for the next boot on " + Printable(st.volume) + ": ";
    // A list without an archive is the remains of an earlier staging, so it is named but not
    // checked against anything.
    if (!st.archive) {
        *out += "nothing";
        if (st.list.state != ListCheck::State::kAbsent) *out += " (a checksum.vexa of an earlier staging is left)";
        *out += "\n";
    } else {
        *out += Entry(*st.archive);
        // A list that does not name the archive is reported before its verdict, since its verdict
        // then says nothing about the archive.
        if (!st.list_names_archive) *out += "; checksum.vexa does not list it\n";
        else if (st.list.state == ListCheck::State::kVerifies) *out += "; its checksum.vexa verifies it\n";
        else *out += "; its checksum.vexa does NOT verify it\n";
        Failures(out, st.list.not_verified);
    }
    // Companions are listed whether or not an archive is staged.
    for (const FileEntry &e : st.companions) *out += "    with " + Entry(e) + "\n";
}

void Recovery(std::string *out, const RecoveryLook &r)
{
    *out += "Recovery copy " + r.path + " on the system partition: ";
    switch (r.state) {
    case RecoveryLook::State::kNotChecked: *out += "not checked (" + r.why + ")\n"; break;
    case RecoveryLook::State::kAbsent: *out += "absent\n"; break;
    case RecoveryLook::State::kVerifies: *out += "verifies\n"; break;
    case RecoveryLook::State::kDoesNotVerify: *out += "does NOT verify\n"; break;
    }
    Failures(out, r.list.not_verified);
}

}  // namespace

// The summary and advice come first, then each part that was looked at, in a fixed order, and the
// notes last. Each part is skipped when its look is empty.
std::string StatusText(const Status &s)
{
    std::string out = "updater-status: " + s.summary + "\n";
    out += "  what to do: " + s.advice + "\n\n";
    if (s.running) Running(&out, s);
    if (!s.progress_text.empty()) out += "Progress record: " + Printable(s.progress_text) + "\n";
    Last(&out, s);
    if (s.boot) Boot(&out, *s.boot);
    if (s.backup) Backup(&out, *s.backup);
    if (s.staged) Staged(&out, *s.staged);
    if (s.recovery) Recovery(&out, *s.recovery);
    for (const std::string &n : s.notes) out += "Note: " + Printable(n) + "\n";
    return out;
}
