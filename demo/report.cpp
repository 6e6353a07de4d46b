/* What the demo prints after the run: the verdict and what changed, all read from the
 * appliance itself. */
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <set>
#include <sstream>

#include "boot_backup_record.h"
#include "demo.h"
#include "update_codes.h"
#include "verdict_table.h"

namespace vexa::demo {

using namespace vexa::sandbox;

namespace {

/* What the next boot finds on the update volume. */
const char *const kStaged[] = {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "checksum.vexa", "VexaUpgradePackages",
                               "VexaUpgradeIndexdb.txz", "VexaUpgradeVexahdpackImg.txz"};
// Name of the folder ShowStaged looks for on the update volume; when it is still there after the
// run, the report says the backup of the old boot images remains.
const char kBackupFolder[] = "vexab@ckup";
const char kUpdateLog[] = "/var/log/vexaupdate.log";

/* The verdict in words, from the table updater-status shows. */
const char *CodeText(char stage, int code)
{
    // Report passes the updater's exit status as the code, with stage '?' when the last record
    // held no failure; a pair with no table entry sends the reader to the system log, which
    // ShowLogs prints in part on failure.
    const VerdictEntry *e = VerdictFind(stage, code);
    return e ? e->words : "see the system log";
}

/* "21 bytes  "vexa kernel 6.2-7321"": the size and, for a short text, the text. */
std::string Describe(const std::string &bytes)
{
    // Example: "vexa kernel 6.2-7321\n" gives "21 bytes" and a first line of 20 printable bytes,
    // so the text is appended in quotes; an empty file, a first line over 28 bytes or any byte
    // outside 32..126 leaves only the size.
    std::string text = std::to_string(bytes.size()) + " bytes";
    std::string first = bytes.substr(0, bytes.find('\n'));
    bool plain = !first.empty() && first.size() <= 28;
    for (unsigned char c : first) plain = plain && c >= 32 && c < 127;
    if (plain) text += "  \"" + first + "\"";
    return text;
}

bool ShowBootPartition(const Tree &before, const Tree &after)
{
    printf("Boot partition (/dev/vexaboot2):\n");
    // Names from both trees go into one sorted set, so a file that appeared or vanished still gets
    // a row.
    std::set<std::string> names;
    for (const auto &[n, _] : before) names.insert(n);
    for (const auto &[n, _] : after) names.insert(n);
    printf("    %-16s %-38s %s\n", "file", "before", "after");
    for (const std::string &n : names) {
        auto b = before.find(n), a = after.find(n);
        const std::string was = b == before.end() ? "-" : Describe(b->second);
        // A file missing after the run shows "(removed)", identical bytes show "(same)", and a new
        // file shows "-" before and its description after.
        const std::string now = a == after.end() ? "(removed)"
                                : b != before.end() && b->second == a->second ? "(same)"
                                                                              : Describe(a->second);
        printf("    %-16s %-38s %s\n", Printable(n).c_str(), was.c_str(), now.c_str());
    }
    // True only when every image NewBootImages lists is present with exactly that text; other
    // files on the partition do not affect it.
    bool all_new = true;
    for (const auto &[n, text] : NewBootImages()) {
        auto a = after.find(n);
        all_new = all_new && a != after.end() && a->second == text;
    }
    // The updater's note of which backup a roll back restores is no boot image.
    Tree images_before = before, images_after = after;
    // The backup note is dropped from both copies, so its being written or removed alone does not
    // count as a change; the maps then compare by names and bytes.
    images_before.erase(kBootRefName);
    images_after.erase(kBootRefName);
    const bool same = images_before == images_after;
    // "Back as it was" wins over "holds the new boot images"; with no change at all, the first is
    // printed.
    printf("  => %s\n\n", same      ? "back as it was before the update"
                          : all_new ? "holds the new boot images"
                                    : "changed, and does not hold the new boot images");
    // Report uses this as boot_as_before, part of the --fail verdict.
    return same;
}

/* The staged files, their checksum line and its verification. Returns whether the root archive
 * is staged with a list that verifies; *any is set when anything is staged. */
bool ShowStaged(Sandbox &sb, const Setup &setup, bool *any)
{
    printf("Update volume (%s), what the next boot unpacks:\n", setup.volume.c_str());
    *any = false;
    std::string archive;
    for (const char *name : kStaged) {
        const std::string path = setup.volume + "/" + name;
        if (!sb.Exists(path)) continue;
        *any = true;
        if (sb.IsDir(path)) {
            printf("    %-30s folder\n", name);
            continue;
        }
        printf("    %-30s %9zu bytes\n", name, sb.ReadFile(path).value_or("").size());
        // The 15-byte prefix matches both "VexaUpgrade.tar" and "VexaUpgrade.tar.gz"; when both
        // exist the later one in kStaged, the .gz, is the archive listed.
        if (strncmp(name, "VexaUpgrade.tar", 15) == 0) archive = path;
    }
    if (!*any) printf("    (nothing staged)\n");
    if (sb.Exists(setup.volume + "/" + kBackupFolder))
        printf("    %-30s folder: the backup of the old boot images is still there\n", kBackupFolder);

    bool verified = false;
    if (!archive.empty()) {
        const bool xz = archive.ends_with(".gz");  // moved as it came: xz-compressed
        // Only tar's output is printed; its exit status is not checked, so the verdict rests on
        // patchtool verify alone.
        RunResult list = sb.Run({"/usr/bin/tar", xz ? "-tJf" : "-tf", archive});
        printf("  %s holds:\n", archive.c_str());
        PrintLines(list.out, "    ");
    }
    // Without a readable checksum.vexa this section is skipped and verified stays false.
    if (auto line = sb.ReadFile(setup.volume + "/checksum.vexa")) {
        printf("  checksum line:\n");
        PrintLines(*line, "    ");
        RunResult v = sb.Run({"/.sandbox/bin/patchtool", "verify", setup.volume});
        // A list that verifies but no archive still yields false: the root archive must be there
        // as well.
        verified = v.exit_status == 0 && !archive.empty();
        printf("  patchtool verify %s:\n", setup.volume.c_str());
        PrintLines(v.out + v.err, "    ");
        printf("  => checksum line %s\n", v.exit_status == 0 ? "verified" : "does NOT verify");
    }
    printf("\n");
    return verified;
}

void ShowLogs(Sandbox &sb, bool failed)
{
    printf("Update log (%s):\n", kUpdateLog);
    // A missing log prints "(absent)"; tabs become single spaces before the lines are printed
    // under the indent.
    std::string log = sb.ReadFile(kUpdateLog).value_or("(absent)\n");
    for (char &c : log)
        if (c == '\t') c = ' ';
    PrintLines(log, "    ");
    if (!failed) {
        printf("\n");
        return;
    }
    // The updater logs every step at the same priority; its failures name themselves.
    printf("System log, the updater's failure messages:\n");
    for (const LogLine &l : sb.LogLines()) {
        std::string lower = l.message;
        for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Priorities count down with severity, so this keeps error and worse; the message is
        // lowered first, so "Failed" matches "fail".
        if (l.priority <= LOG_ERR && lower.find("fail") != std::string::npos)
            printf("    %s\n", Printable(l.message).c_str());
    }
    printf("\n");
}

void ShowTimeline(const Outcome &o)
{
    printf("Timeline (each record as updater-status --follow saw it):\n");
    for (size_t i = 0; i < o.stages.size(); ++i) {
        const Seen &s = o.stages[i];
        const bool done = s.letter == UPDT_STAGE_DONE || s.letter == UPDT_STAGE_DONE_S;
        // A stage lasts until the next one was first seen, the last until the run ended: stages at
        // 0.0s and 2.5s in a 4.0s run took 2.5s and 1.5s.
        const double end = i + 1 < o.stages.size() ? o.stages[i + 1].at : o.seconds;
        std::string note;
        // Only the last stage carries the note, with the negative record value turned back into a
        // code: -21 prints "failed with code 21".
        if (i + 1 == o.stages.size() && o.last.value < 0)
            note = "  failed with code " + std::to_string(-o.last.value);
        // Done stages print no duration.
        if (done) printf("    %c  %-12s at %6.1fs\n", s.letter, StageName(s.letter), s.at);
        else printf("    %c  %-12s at %6.1fs  took %5.1fs%s\n", s.letter, StageName(s.letter), s.at, end - s.at, note.c_str());
    }
    printf("    the updater ended after %.1fs with exit status %d%s\n\n", o.seconds, o.exit_status,
           o.timed_out ? " (stopped: it ran too long)" : "");
}

/* What updater-status says about the appliance now: the look a person takes after an update. */
void ShowStatus(Sandbox &sb, const Setup &setup)
{
    printf("What updater-status says now ($ updater-status -v %s):\n", setup.volume.c_str());
    // The status tool's output and errors print together; its exit status is shown, not judged.
    RunResult r = sb.Run({"/.sandbox/bin/updater-status", "-v", setup.volume});
    PrintLines(r.out + r.err, "  ");
    printf("  (exit status %d)\n\n", r.exit_status);
}

}  // namespace

void PrintLines(const std::string &text, const char *indent)
{
    std::istringstream in(text);
    // Each newline-ended line and a last line without one are printed with the indent and control
    // bytes escaped; empty text prints nothing.
    for (std::string line; std::getline(in, line);) printf("%s%s\n", indent, Printable(line).c_str());
}

bool Report(Sandbox &sb, const Setup &setup, const Outcome &o, const Tree &boot_before)
{
    // Success needs all three: exit status 0, a last record in a done stage, and no timeout.
    const bool done = o.last.letter == UPDT_STAGE_DONE || o.last.letter == UPDT_STAGE_DONE_S;
    const bool success = o.exit_status == 0 && done && !o.timed_out;
    printf("\n");
    if (success) {
        printf("VERDICT: success. The updater ended with exit status 0 and the record %c:%d.\n\n", o.last.letter,
               o.last.value);
    } else {
        // The failing stage is named only when the last record carries a negative value, a failure
        // code; otherwise '?' is shown.
        const char stage = o.last.value < 0 ? o.last.letter : '?';
        printf("VERDICT: failed. The updater ended with exit status %d in stage %c (%s): %s.\n\n", o.exit_status,
               stage, StageName(stage), CodeText(stage, o.exit_status));
    }
    // The partition is read again after the run and compared with the tree main read before
    // starting the updater.
    const bool boot_as_before = ShowBootPartition(boot_before, sb.BootFiles(2));
    bool any_staged = false;
    const bool staged = ShowStaged(sb, setup, &any_staged);
    // The system log's failure lines are printed only when the run did not succeed.
    ShowLogs(sb, !success);
    ShowTimeline(o);
    ShowStatus(sb, setup);

    if (setup.fail) {
        // In --fail mode a success also counts as not as asked; the run must fail, leave the boot
        // partition as it was and stage nothing.
        const bool rolled_back = !success && boot_as_before && !any_staged;
        printf("%s\n", rolled_back ? "As asked (--fail): the update failed and was rolled back; the appliance boots "
                                     "its old system."
                                   : "Asked for a failing update (--fail), but the appliance was not left as it was.");
        return rolled_back;
    }
    // Without --fail, success alone is not enough: the root archive must be staged and its list
    // must verify.
    if (success && staged) {
        printf("The appliance boots the new system next time: new boot images, root payload staged and verified.\n");
        return true;
    }
    // Both remaining cases return false: a success without a verified payload, or a failure.
    if (success) printf("The updater reported success, but the staged root payload is missing or does not verify.\n");
    else printf("The update did not succeed%s.\n", boot_as_before ? "; the appliance boots its old system" : "");
    return false;
}

}  // namespace vexa::demo
