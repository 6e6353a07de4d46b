/* Shared steps of the credential switches: full rights back, a user's ids applied. */
#include "credentials.h"

#include <errno.h>
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace vexa {

namespace {
// The GNU strerror_r returns the text; the XSI one fills buf.
[[maybe_unused]] const char *PickText(const char *text, const char *) { return text; }
[[maybe_unused]] const char *PickText(int, const char *buf) { return buf; }
}  // namespace

const char *CredErrorText(int err, char *buf, size_t size)
{
    buf[0] = '\0';
    return PickText(strerror_r(err, buf, size), buf);
}

bool RegainFullRights()
{
    if (getegid() != 0 && setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) != 0) return false;
    if (geteuid() != 0 && setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) return false;
    return true;
}

bool ApplyPasswdEntry(bool effective_only, const struct passwd *pw)
{
    if (initgroups(pw->pw_name, pw->pw_gid) != 0) {
        char text[kCredErrTextSize];
        VLOG_AUTH_ERR("ERROR: initgroups(%s, %d) [%s]", pw->pw_name, static_cast<int>(pw->pw_gid),
                      CredErrorText(errno, text, sizeof text));
        return false;
    }
    const uid_t keep_uid = static_cast<uid_t>(-1);
    const gid_t keep_gid = static_cast<gid_t>(-1);
    if (effective_only) {
        if (getegid() != pw->pw_gid && setresgid(keep_gid, pw->pw_gid, keep_gid) != 0) return false;
        if (geteuid() != pw->pw_uid && setresuid(keep_uid, pw->pw_uid, keep_uid) != 0) return false;
        return true;
    }
    // Group first: once the user id is dropped, the group can no longer be changed.
    if (setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0) return false;
    return setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) == 0;
}

PasswdBuffer AllocPasswdBuffer()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    PasswdBuffer buf{UniqueMalloc<char>(static_cast<char *>(malloc(static_cast<size_t>(size)))),
                     static_cast<size_t>(size)};
    if (!buf.data) {
        char text[kCredErrTextSize];
        VLOG_AUTH_ERR("ERROR: malloc(%ld) [%s]", size, CredErrorText(errno, text, sizeof text));
    }
    return buf;
}

}  // namespace vexa
