/* ResetCredentialsByExecutable: full rights regained, then a program owner's ids taken on. */
#include "credentials.h"
#include "vlibc_proc.h"

extern "C" bool ResetCredentialsByExecutable(const char *path, bool follow_links)
{
    if (!vexa::RegainFullRights()) {
        VLOG_AUTH_ERR("ERROR: You shall not pass by ResetCredentialsByExecutable!");
        return false;
    }
    return SwitchToExecutableOwner(path, follow_links);
}
