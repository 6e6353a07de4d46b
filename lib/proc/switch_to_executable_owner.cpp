/* SwitchToExecutableOwner: the process takes on the ids of a program file's owner. */
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "credentials.h"
#include "raii.h"
#include "vlibc_proc.h"

extern "C" bool SwitchToExecutableOwner(const char *path, bool follow_links)
{
    char text[vexa::kCredErrTextSize];
    if (!path) {
        VLOG_AUTH_ERR("ERROR: path shall NOT be NULL");
        return false;
    }
    struct stat st {};
    if ((follow_links ? stat(path, &st) : lstat(path, &st)) != 0) {
        VLOG_AUTH_ERR("ERROR: stat(%s) [%s]", path, vexa::CredErrorText(errno, text, sizeof text));
        return false;
    }
    vexa::PasswdBuffer buf = vexa::AllocPasswdBuffer();
    if (!buf.data) return false;
    struct passwd entry {};
    struct passwd *found = nullptr;
    int err = getpwuid_r(st.st_uid, &entry, buf.data.get(), buf.size, &found);
    if (!found) {
        VLOG_AUTH_ERR("ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
                      err ? vexa::CredErrorText(err, text, sizeof text) : "UID not found");
        return false;
    }
    // Files of group 1 keep the caller's real ids, so it can switch back.
    return vexa::ApplyPasswdEntry(st.st_gid == 1, found);
}
