/* The look's two forms: text for a person, one JSON object for the management interface. */
#ifndef UPDT_STATUS_OUTPUT_H
#define UPDT_STATUS_OUTPUT_H

#include <sys/types.h>

#include <string>

#include "status_model.h"

std::string StatusText(const Status &status);
/* Pretty-printed, with the keys that the manual page documents. */
std::string StatusJson(const Status &status);

/* --follow --json, one object per line: a progress record of the update process pid, and the
 * verdict with the last run as a look shows it. */
std::string FollowProgressJson(const ProgressRecord &record, const std::string &record_text, pid_t pid);
std::string FollowVerdictJson(const Status &status, const std::string &summary, const std::string &advice,
                              int exit_status);

#endif
