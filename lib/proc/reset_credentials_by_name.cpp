/* ResetCredentialsByName: full rights regained, then a named user's ids taken on. */
#include <errno.h>
#include <stdlib.h>

#include "credentials.h"
#include "raii.h"
#include "vlibc_proc.h"

// Regains full rights, looks the name up with getpwnam_r in a buffer from AllocPasswdBuffer, then
// applies that entry; effective_only is passed on unchanged.
extern "C" bool ResetCredentialsByName(const char *name, bool effective_only)
{
    if (!vexa::RegainFullRights()) {
        VLOG_AUTH_ERR("ERROR: You shall not pass by ResetCredentialsByName!");
        return false;
    }
    if (!name) {
        VLOG_AUTH_ERR("ERROR: getpwnam(%s) [%s]", "(null)", "Name not found");
        return false;
    }
    char text[vexa::kCredErrTextSize];
    vexa::PasswdBuffer buf = vexa::AllocPasswdBuffer();
    // A buffer that cannot be allocated fails without a message.
    if (!buf.data) return false;
    struct passwd entry {};
    struct passwd *found = nullptr;
    // A nonzero err means the lookup itself failed; zero with no entry means no such user.
    int err = getpwnam_r(name, &entry, buf.data.get(), buf.size, &found);
    if (!found) {
        VLOG_AUTH_ERR("ERROR: getpwnam(%s) [%s]", name,
                      err ? vexa::CredErrorText(err, text, sizeof text) : "Name not found");
        return false;
    }
    return vexa::ApplyPasswdEntry(effective_only, found);
}
