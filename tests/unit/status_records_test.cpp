// updater-status: the parsers of the records it reads and the verdict it draws from them.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <set>
#include <string>
#include <vector>

#include "looks.h"
#include "printable.h"
#include "proc_locks.h"
#include "progress_record.h"
#include "update_codes.h"
#include "update_log_history.h"
#include "verdict_table.h"

namespace {

TEST(StatusProgressRecord, ParsesWhatTheUpdaterWritesAndNothingElse)
{
    struct Case {
        std::string text;
        bool ok;
        char letter;
        int value;
    } cases[] = {
        {"R:0:      ", true, 'R', 0},
        {"P:-21:      ", true, 'P', -21},
        {"C:100:      ", true, 'C', 100},
        {"R:0:        ", true, 'R', 0},         // a shorter record over a longer one
        {"A:10:-21:      ", true, 'A', 10},     // bytes of an older record behind it
        {"S:0:", true, 'S', 0},
        {"P:-16", false, 0, 0},                 // no second colon
        {"P::", false, 0, 0},
        {"p:1:", false, 0, 0},
        {"PP:1:", false, 0, 0},
        {"P:9999999999:", false, 0, 0},
        {"", false, 0, 0},
        {"P:--1:", false, 0, 0},
    };
    for (const Case &c : cases) {
        const std::optional<ProgressRecord> r = ParseProgressRecord(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (!r) continue;
        EXPECT_EQ(r->letter, c.letter) << c.text;
        EXPECT_EQ(r->value, c.value) << c.text;
    }
    EXPECT_TRUE(ParseProgressRecord("R:0:")->Ending());
    EXPECT_TRUE(ParseProgressRecord("C:-26:")->Ending());
    EXPECT_FALSE(ParseProgressRecord("P:40:")->Ending());
    EXPECT_FALSE(ParseProgressRecord("A:0:")->Ending());
}

UpdateLogHistory History(const std::vector<std::string> &texts)
{
    UpdateLogHistory h;
    int second = 0;
    for (const std::string &t : texts) {
        char stamp[32];
        snprintf(stamp, sizeof stamp, "2026/12/13 10:00:%02d", second++);
        h.Feed(std::string(stamp) + "\t" + t + "\n");
    }
    return h;
}

const char kStart[] = "Start of the update...";
const char kFrom[] = "Upgrade from version 6.2.7321 to version 6.2.7400";
const char kOk[] = "Congratulations!! The update has been completed!!";

TEST(StatusLastRun, FromTheLogAndTheRecord)
{
    // Another mode's start after a run does not hide the run.
    UpdateLogHistory h = History({kStart, kFrom, "Failed to accomplish the update! (errno = 21)", kStart});
    std::optional<LastRun> r = LastRunOf(h, ParseProgressRecord("P:-21:"), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->verdict, LastRun::Verdict::kFailed);
    EXPECT_EQ(r->letter, 'P');
    EXPECT_EQ(r->code, 21);
    EXPECT_EQ(r->from_version, "6.2.7321");
    EXPECT_EQ(r->to_version, "6.2.7400");
    EXPECT_EQ(r->started, "2026/12/13 10:00:00");
    EXPECT_EQ(r->words, VerdictFind('P', 21)->words);

    // After a restart only the log has it: every stage that ends with the code is named.
    r = LastRunOf(h, std::nullopt, 0);
    EXPECT_EQ(r->letter, 0);
    EXPECT_NE(r->words.find(VerdictFind('A', 21)->words), std::string::npos);
    EXPECT_NE(r->words.find(VerdictFind('P', 21)->words), std::string::npos);

    // Killed after the analysis: the log has no verdict, the record tells how far it came.
    h = History({kStart, kFrom, kOk, kStart, kFrom});
    r = LastRunOf(h, ParseProgressRecord("P:40:"), 0);
    EXPECT_EQ(r->verdict, LastRun::Verdict::kNoVerdict);
    EXPECT_EQ(r->letter, 'P');
    EXPECT_EQ(r->percent, 40);
    // ... and without a record (a power cut took /tmp) it is still without a verdict.
    EXPECT_EQ(LastRunOf(h, std::nullopt, 0)->verdict, LastRun::Verdict::kNoVerdict);

    // Killed between the success record and its log line: the record has the verdict.
    r = LastRunOf(h, ParseProgressRecord("R:0:"), 0);
    EXPECT_EQ(r->verdict, LastRun::Verdict::kSucceeded);
    // ... unless the record is older than the run: then it is an earlier run's.
    const time_t long_ago = 1000;
    EXPECT_EQ(LastRunOf(h, ParseProgressRecord("R:0:"), long_ago)->verdict, LastRun::Verdict::kNoVerdict);

    // A group update logs no transition: one that died leaves only its start and its record.
    h = History({kStart, kFrom, kOk, kStart});
    r = LastRunOf(h, ParseProgressRecord("P:60:"), 0);
    EXPECT_EQ(r->verdict, LastRun::Verdict::kNoVerdict);
    EXPECT_EQ(r->started, "2026/12/13 10:00:03");
    EXPECT_EQ(LastRunOf(h, ParseProgressRecord("R:0:"), 0)->verdict, LastRun::Verdict::kSucceeded);

    // A later call refused at its command line leaves "A:-21:" and only its start: the killed
    // run is still the last update, its own record lost, and a note tells of the call.
    h = History({kStart, kFrom, kStart});
    std::string note;
    r = LastRunOf(h, ParseProgressRecord("A:-21:"), 0, &note);
    EXPECT_EQ(r->verdict, LastRun::Verdict::kNoVerdict);
    EXPECT_EQ(r->letter, 0);
    EXPECT_EQ(r->from_version, "6.2.7321");
    EXPECT_EQ(r->kind, LastRun::Kind::kFull);
    EXPECT_EQ(note, "a later call of the updater (started 2026/12/13 10:00:02) was refused at its command line (A 21): "
                    "it changed nothing");
    // ... while a failure record after another mode's start is the logged run's: a failing run
    // logs its verdict before it writes its record.
    h = History({kStart, kFrom, "Failed to accomplish the update! (errno = 26)", kStart});
    r = LastRunOf(h, ParseProgressRecord("C:-26:"), 0);
    EXPECT_EQ(r->verdict, LastRun::Verdict::kFailed);
    EXPECT_EQ(r->letter, 'C');
    // A small update that succeeded logs no transition.
    h = History({kStart, kOk});
    EXPECT_EQ(LastRunOf(h, ParseProgressRecord("R:0:"), 0)->kind, LastRun::Kind::kSmallOrGroup);

    // A new appliance, and one whose log holds only other modes' starts.
    EXPECT_FALSE(LastRunOf(History({}), std::nullopt, 0));
    EXPECT_FALSE(LastRunOf(History({kStart, kStart}), std::nullopt, 0));
    // Lines that are not the updater's are passed over.
    h = History({kStart, kFrom, "Failed to accomplish the update! (errno = x)", "no tab here"});
    EXPECT_EQ(LastRunOf(h, std::nullopt, 0)->verdict, LastRun::Verdict::kNoVerdict);
}

TEST(StatusVerdictTable, CoversEveryEndingOnce)
{
    // Every ending the run's code can produce, by stage.
    const std::vector<std::pair<char, int>> endings = {
        {'R', 0}, {'S', 0}, {'R', 2}, {'S', 2},
        {'A', UPDT_ERR_SAVE_DIR}, {'A', UPDT_ERR_RETURN_DIR}, {'A', UPDT_ERR_PATCH_DIR},
        {'A', UPDT_ERR_MOUNT_ROOT}, {'A', UPDT_ERR_SYS_VERSION}, {'A', UPDT_ERR_PATCH_VERSION},
        {'A', UPDT_ERR_SYS_UNIQUE}, {'A', UPDT_ERR_PATCH_UNIQUE}, {'A', UPDT_ERR_NOT_NEWER},
        {'A', UPDT_ERR_MODEL}, {'A', UPDT_ERR_TOO_OLD}, {'A', UPDT_ERR_NO_SPACE},
        {'A', UPDT_ERR_INTERMEDIATE}, {'A', UPDT_ERR_BOOT_DEVICE}, {'A', UPDT_ERR_CCC_PREPARE_2},
        {'A', UPDT_ERR_CCC_FAILED}, {'A', UPDT_ERR_CCC_PREPARE_3},
        {'P', UPDT_ERR_RETURN_DIR}, {'P', UPDT_ERR_BACKUP}, {'P', UPDT_ERR_INSTALL},
        {'P', UPDT_ERR_BOOT_INIT}, {'P', UPDT_ERR_BOOT_DEVICE},
        {'C', UPDT_ERR_RETURN_DIR}, {'C', UPDT_ERR_STAGING}, {'C', UPDT_ERR_RECOVERY_COPY},
    };
    std::set<std::pair<char, int>> seen;
    for (const VerdictEntry &e : VerdictTable()) {
        EXPECT_TRUE(seen.insert({e.letter, e.code}).second) << e.letter << " " << e.code << " twice";
        EXPECT_TRUE(e.words && *e.words && e.advice && *e.advice);
        EXPECT_TRUE(StageWords(e.letter)) << e.letter;
    }
    const std::set<std::pair<char, int>> expected(endings.begin(), endings.end());
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(VerdictFind('P', 26));
}

TEST(StatusProcLocks, ParsesHoldersAndWaiters)
{
    std::optional<LockEntry> e = ParseLockLine("1: FLOCK  ADVISORY  WRITE 4321 00:1a:5678 0 EOF\n");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->waiting);
    EXPECT_TRUE(e->flock && e->write);
    EXPECT_EQ(e->pid, 4321);
    EXPECT_EQ(e->major, 0u);
    EXPECT_EQ(e->minor, 0x1au);
    EXPECT_EQ(e->inode, 5678u);
    e = ParseLockLine("2: -> FLOCK  ADVISORY  WRITE 99 fd:01:12 0 EOF");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->waiting);
    EXPECT_EQ(e->major, 0xfdu);
    e = ParseLockLine("3: POSIX  ADVISORY  READ 7 08:02:1 0 EOF");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->flock || e->write);
    for (const char *bad : {"", "1:", "1: FLOCK ADVISORY WRITE", "1: FLOCK ADVISORY WRITE x 00:1a:5 0 EOF",
                            "1: FLOCK ADVISORY WRITE 1 00:1a 0 EOF", "1: FLOCK ADVISORY LOCK 1 00:1a:5 0 EOF",
                            "1 FLOCK ADVISORY WRITE 1 00:1a:5 0 EOF", "1: FLOCK ADVISORY WRITE 1 zz:1a:5 0 EOF"})
        EXPECT_FALSE(ParseLockLine(bad)) << bad;
}

TEST(StatusPrintable, EscapesWhatATerminalOrJsonMustNotGetRaw)
{
    EXPECT_EQ(Printable("zImage"), "zImage");
    EXPECT_EQ(Printable("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(Printable("a\nb"), "a\\x0Ab");
    EXPECT_EQ(Printable("\x1B[2J"), "\\x1B[2J");
    EXPECT_EQ(Printable("back\\slash"), "back\\\\slash");
    EXPECT_EQ(Printable("bad\xFFutf8"), "bad\\xFFutf8");
    EXPECT_EQ(Printable("\xC2\x9B"), "\\xC2\\x9B");  // C1 control
    EXPECT_EQ(Printable("\xE0\x80\xAF"), "\\xE0\\x80\\xAF");  // overlong
    EXPECT_EQ(Printable(std::string("nul\0x", 5)), "nul\\x00x");
    EXPECT_FALSE(NeedsEscape("rd.gz"));
    EXPECT_TRUE(NeedsEscape("$(reboot)\n"));
}

}  // namespace
