/* VLIBCPclose: a stream from VLIBCPopen closed and its program waited for. */
#include <stdio.h>
#include <sys/wait.h>

#include <memory>

#include "popen_registry.h"
#include "vlibc_error.h"
#include "wait_child.h"
#include "vlibc_proc.h"

extern "C" int VLIBCPclose(FILE *stream)
{
    if (!stream) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    pid_t pid = -1;
    {
        vexa::PopenRegistryGuard lock;
        for (vexa::PopenEntry **link = &vexa::PopenRegistryHead(); *link; link = &(*link)->next) {
            if ((*link)->stream != stream) continue;
            std::unique_ptr<vexa::PopenEntry> entry(*link);
            *link = entry->next;
            fclose(stream);
            pid = entry->pid;
            break;
        }
    }
    if (pid < 0) {
        VLIBC_ERR_SET(ERR_PCLOSE);
        return -1;
    }
    int status = 0;
    // A child reaped by someone else has an unknown status: never a success.
    if (vexa::WaitChild(pid, &status) >= 0) return status;
    VLIBC_ERR_SET(ERR_PCLOSE);
    return -1;
}
