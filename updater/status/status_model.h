/* What one look at the appliance found: each part as its look module fills it, then the
 * summary. Plain data; the outputs print it. */
#ifndef UPDT_STATUS_MODEL_H
#define UPDT_STATUS_MODEL_H

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "boot_backup_record.h"
#include "progress_record.h"
#include "update_log_history.h"

/* One entry of a folder, as its own status says (links are never followed). */
struct FileEntry {
    std::string name;
    std::string type;  /* "file", "folder", "link", "fifo", "device", "socket" */
    uint64_t size = 0;
};

/* A listed file that its checksum list does not vouch for, and why. */
struct ListFailure {
    std::string name;  /* empty for the list's totals line or a line without a name */
    std::string why;
};

/* A folder checked against its "checksum.vexa". */
struct ListCheck {
    enum class State { kAbsent, kVerifies, kDoesNotVerify };
    State state = State::kAbsent;
    std::vector<std::string> verified;     /* names the list vouches for */
    std::vector<ListFailure> not_verified; /* and those it does not */
};

struct RunningUpdate {
    pid_t pid = 0;  /* 0 when the kernel's lock table does not say */
    std::optional<ProgressRecord> progress;
};

struct LastRun {
    enum class Verdict { kSucceeded, kFailed, kNoVerdict };
    /* A full update logs its version transition; a small or group update logs none. */
    enum class Kind { kUnknown, kFull, kSmallOrGroup };
    std::string started;
    std::string from_version, to_version;
    Verdict verdict = Verdict::kNoVerdict;
    char letter = 0;  /* 0 when no record kept it */
    int code = 0;     /* the failure's code */
    std::optional<int> percent;  /* without a verdict: how far the record says it came */
    std::string words, advice;
    std::string message;  /* the message file's text for the user, after a refusal */
    Kind kind = Kind::kUnknown;
    time_t started_at = 0;  /* started as a time; 0 when the stamp is not one */
    std::optional<bool> restarted_since;  /* the appliance started after the run began */
};

struct BootLook {
    std::string device;
    bool looked = false;
    std::string not_looked_why;
    bool write_cut_short = false;  /* not looked at, since even a read-only mount would write */
    bool damaged = false;          /* there, but its file system cannot be read */
    enum class Fs { kNotChecked, kClean, kErrors };
    Fs fs = Fs::kNotChecked;
    std::string fs_why;             /* why it was not checked */
    std::optional<int> fsck_exit;
    std::vector<std::string> fsck_output;
    std::vector<FileEntry> images;
    ListCheck list;
    std::optional<BootRef> ref;
    std::string ref_why;  /* a reference that is there but could not be read */
    /* Set by the summary: the partition holds a whole set (its list verifies it, or the last
     * run, a small update that succeeded, installed it without a list). */
    bool whole_set = false;
};

/* A folder of old boot images on the update volume. */
struct BackupFolder {
    std::string path;
    /* Complete: root's, and its record (or, without one, its own list) verifies every image:
     * a set an update keeps. NotRoots: a folder another user owns, which an update removes. */
    enum class State { kAbsent, kComplete, kIncomplete, kNotAFolder, kNotRoots };
    State state = State::kAbsent;
    unsigned owner = 0;
    std::vector<FileEntry> images;
    std::vector<std::string> missing;  /* what keeps it from being a whole set */
    std::optional<BackupRecord> record;
};

/* "vexab@ckup", with what decides whether a roll back restores from it. */
struct BackupLook : BackupFolder {
    /* Open: complete, and named by the boot partition's reference on this volume; the next run
     * keeps it and its roll back restores from it. */
    bool open = false;
    std::string closed_why;  /* why no roll back restores from it */
    bool retired_leftover = false;
    std::optional<BackupFolder> kept;  /* "vexab@ckup.kept": a closed complete set, for a person */
};

struct StagedLook {
    std::string volume;
    std::optional<FileEntry> archive;
    ListCheck list;
    bool list_names_archive = false;
    time_t list_time = 0;  /* when its "checksum.vexa" was written */
    std::vector<FileEntry> companions;
};

struct RecoveryLook {
    std::string path;
    enum class State { kNotChecked, kAbsent, kVerifies, kDoesNotVerify };
    State state = State::kNotChecked;
    std::string why;
    ListCheck list;
};

/* A record or message file that the updater would not have written. */
struct NotBelieved {
    std::string path;
    std::string why;
};

struct Status {
    std::string volume;
    std::optional<RunningUpdate> running;
    std::optional<ProgressRecord> progress;
    std::string progress_text;  /* the record as the file holds it, for display */
    std::optional<LastRun> last_run;
    std::optional<BootLook> boot;  /* none while an update runs */
    std::optional<BackupLook> backup;
    std::optional<StagedLook> staged;
    std::optional<RecoveryLook> recovery;
    std::vector<NotBelieved> not_believed;
    std::vector<std::string> notes;  /* hostile names, links, files that could not be read */

    std::string summary;
    std::string advice;
    bool attention = false;
};

#endif
