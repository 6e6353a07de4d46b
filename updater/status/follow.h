/* updater-status --follow: a running update watched record by record to its verdict. */
#ifndef UPDT_STATUS_FOLLOW_H
#define UPDT_STATUS_FOLLOW_H

#include <string>

#include "progress_record.h"
#include "status_model.h"

/* How the records are shown: one line redrawn in place with a bar (a terminal), one line per
 * record (a pipe or a file), or one JSON object per line. */
enum class FollowForm { kTerminal, kLines, kJson };

/* Follows the update that holds the update lock until it ends, then prints its verdict as a
 * look words it; when none runs, prints the last run's verdict at once. Exit status 0 when the
 * update succeeded, 1 when it failed, ended without a verdict or none is on record, 2 when the
 * output could not be written. */
int Follow(FollowForm form);

/* The forms' texts, one record or the verdict each (with its line end; the terminal's record
 * line begins with a carriage return and ends with an erase to the line's end instead). */
std::string FollowRecordText(FollowForm form, const ProgressRecord &record, const std::string &record_text, pid_t pid);
/* Before the run's first record: the analysis, which writes none (the terminal form only). */
std::string FollowStartText(FollowForm form);
std::string FollowVerdictText(FollowForm form, const Status &status, int exit_status);

#endif
