/* The parts of one look, each in its own file, in the order the program takes them. */
#ifndef UPDT_STATUS_LOOKS_H
#define UPDT_STATUS_LOOKS_H

#include <time.h>

#include <optional>
#include <string>

#include "raii.h"
#include "status_model.h"
#include "trusted_file.h"
#include "update_log_history.h"

/* The update lock, as a look holds it: a share that two looks hold together and an update
 * waits for only when the look began first; a look gives way to an update that is there. */
class UpdateLockLook {
public:
    enum class State { kShared, kHeldByUpdate, kUnavailable };
    /* Takes the look's share without waiting; the holder's process when an update holds the
     * lock or waits for the looks before it. */
    State Take(pid_t *holder, std::string *why);

private:
    vexa::UniqueFd fd_;
};

/* The progress record, the update log and the message file: what the last run said. */
void LookAtRecords(Status *status);

/* The progress record, read under its shared lock and believed only as the updater could have
 * written it. */
TrustedRead ReadProgressFile();

/* The last run from the update log's history and the progress record; record_time is when the
 * progress file was last written (0 when unknown). A record that a later call refused at its
 * command line left is not the run's; note (when given) then says so. Nothing on an appliance
 * that never ran one. */
std::optional<LastRun> LastRunOf(const UpdateLogHistory &history, std::optional<ProgressRecord> record,
                                 time_t record_time, std::string *note = nullptr);

/* When the appliance started ("btime" of the kernel's statistics); 0 when not known. */
time_t BootTime();

/* The update log's stamp "%Y/%m/%d %H:%M:%S" (local time) as a time; 0 when it is not one. */
time_t StampTime(const std::string &stamp);
/* A file written at written (0: unknown) belongs to the run that started at stamp or later
 * (records of an earlier run survive in /tmp until the appliance restarts); unknown times count
 * as the run's. */
bool WrittenSince(const std::string &stamp, time_t written);

/* The boot partition, under the boot semaphore, through a read-only mount that no one sees. */
BootLook LookAtBootPartition(std::vector<std::string> *notes);

/* "vexab@ckup", "vexab@ckup.kept" and a leftover "vexab@ckup.retired" on the update volume
 * whose (read-only) root is open at volume_root; boot gives the reference to the backup a
 * roll back may restore. */
BackupLook LookAtBackup(int volume_root, const std::string &volume, const BootLook &boot,
                        std::vector<std::string> *notes);

/* What lies on the update volume for the next boot; root_path reaches volume_root. */
StagedLook LookAtStaged(int volume_root, const std::string &root_path, const std::string &volume,
                        std::vector<std::string> *notes);

/* The recovery copy "/.vexa/patch" on the system partition, checked as "updater -a" checks it. */
RecoveryLook LookAtRecoveryCopy(std::vector<std::string> *notes);

/* The summary line, its advice and whether something needs attention. */
void Summarize(Status *status);

/* The last run's verdict alone, as the summary words it ("the last update failed (C 26): ...")
 * with its advice, for a reader who has not looked at the partitions (--follow). */
void LastRunSummary(const LastRun &run, std::string *summary, std::string *advice);

/* One look at the appliance with the update volume volume, printed as text or JSON; the exit
 * status (0 nothing needs attention, 1 something does, 2 the output could not be written). */
int LookOnce(const std::string &volume, bool json);

#endif
