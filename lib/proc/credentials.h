/* Shared steps of the credential switches. Their messages go to the authorization
 * facility without file and line, so that they read alike wherever they come from. */
#ifndef VEXA_CREDENTIALS_H
#define VEXA_CREDENTIALS_H

#include <pwd.h>
#include <stddef.h>
#include <syslog.h>

#include "raii.h"

#define VLOG_AUTH_ERR(fmt, ...) syslog(LOG_AUTH | LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace vexa {

/* Size of the strerror_r buffer of every credential message. */
constexpr size_t kCredErrTextSize = 8192;

/* strerror_r into buf, whichever flavour the C library provides. */
const char *CredErrorText(int err, char *buf, size_t size);

/* Sets the effective group and user ids back to 0 where they are not. */
bool RegainFullRights();

/* initgroups, then the group and user ids of pw: only the effective ones, or all three. */
bool ApplyPasswdEntry(bool effective_only, const struct passwd *pw);

/* A buffer for getpwnam_r and getpwuid_r and its size; null (failure logged) when it cannot
 * be had. */
struct PasswdBuffer {
    UniqueMalloc<char> data;
    size_t size;
};
PasswdBuffer AllocPasswdBuffer();

}  // namespace vexa

#endif
