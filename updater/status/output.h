/* The look's two forms: text for a person, one JSON object for the management interface. */
#ifndef UPDT_STATUS_OUTPUT_H
#define UPDT_STATUS_OUTPUT_H

#include <string>

#include "status_model.h"

std::string StatusText(const Status &status);
/* Pretty-printed, with the keys that the manual page documents. */
std::string StatusJson(const Status &status);

/* The words of the states the outputs print. */
const char *ListStateName(ListCheck::State state);
const char *BackupStateName(BackupLook::State state);
const char *RecoveryStateName(RecoveryLook::State state);
const char *FsStateName(BootLook::Fs fs);
const char *VerdictName(LastRun::Verdict verdict);

#endif
