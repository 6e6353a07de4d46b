/* ResetCredentials: full rights regained, then the ids of a given user entry taken on. */
#include "credentials.h"
#include "vlibc_proc.h"

extern "C" bool ResetCredentials(bool effective_only, const struct passwd *pw)
{
    if (!vexa::RegainFullRights()) {
        VLOG_AUTH_ERR("ERROR: You shall not pass by ResetCredentials!");
        return false;
    }
    if (!pw) return false;
    return vexa::ApplyPasswdEntry(effective_only, pw);
}
