/* The look's two forms: text for a person, one JSON object for the management interface. */
#ifndef UPDT_STATUS_OUTPUT_H
#define UPDT_STATUS_OUTPUT_H

#include <string>

#include "status_model.h"

std::string StatusText(const Status &status);
/* Pretty-printed, with the keys that the manual page documents. */
std::string StatusJson(const Status &status);

#endif
