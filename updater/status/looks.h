/* The parts of one look, each in its own file, in the order the program takes them. */
#ifndef UPDT_STATUS_LOOKS_H
#define UPDT_STATUS_LOOKS_H

#include <time.h>

#include <optional>
#include <string>

#include "raii.h"
#include "status_model.h"
#include "update_log_history.h"

/* The update lock, as a look holds it: shared, so that two looks do not exclude each other and
 * an update that starts meanwhile waits for the look to end. */
class UpdateLockLook {
public:
    enum class State { kShared, kHeldByUpdate, kUnavailable };
    /* Takes the lock shared without waiting; the holder's process when an update holds it. */
    State Take(pid_t *holder, std::string *why);

private:
    vexa::UniqueFd fd_;
};

/* The progress record, the update log and the message file: what the last run said. */
void LookAtRecords(Status *status);

/* The last run from the update log's history and the progress record; record_time is when the
 * progress file was last written (0 when unknown). Nothing on an appliance that never ran one. */
std::optional<LastRun> LastRunOf(const UpdateLogHistory &history, const std::optional<ProgressRecord> &record,
                                 time_t record_time);

/* The boot partition, under the boot semaphore, through a read-only mount of its own. */
BootLook LookAtBootPartition(std::vector<std::string> *notes);

/* "vexab@ckup" and a leftover "vexab@ckup.retired" on the update volume. */
BackupLook LookAtBackup(const std::string &volume, std::vector<std::string> *notes);

/* What lies on the update volume for the next boot. */
StagedLook LookAtStaged(const std::string &volume, std::vector<std::string> *notes);

/* The recovery copy "/.vexa/patch" on the system partition, checked as "updater -a" checks it. */
RecoveryLook LookAtRecoveryCopy(std::vector<std::string> *notes);

/* The summary line, its advice and whether something needs attention. */
void Summarize(Status *status);

#endif
