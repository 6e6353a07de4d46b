/* The pre and post hook tables and the walk over them. */
#include "hooks.h"

#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cluster_check.h"
#include "version_info.h"
#include "vlibc_error.h"
#include "wait_child.h"
#include "vlibc_file.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

namespace {


// Hooks run in order until the entry with a null action; version 0 makes the cluster check apply
// to every installed build, and its hard type lets a failure stop the update.
const VersionHook kPreHooks[] = {
    {0, CCCHookAction, HOOK_TYPE_HARD},
    {0, nullptr, 0},
};

// Only the terminator, so the post walk runs nothing.
const VersionHook kPostHooks[] = {
    {0, nullptr, 0},
};

/* Installed build number; 0 when it cannot be read. */
uint32_t InstalledBuild()
{
    char buf[16] = "";
    if (VLIBCFileGetKeyValue(VEXA_PATH_VERSION, "buildnumber", buf, sizeof(buf), 0) <= 0) {
        VLOG_ERR("Failed to get buildnum from %s", VEXA_PATH_VERSION);
        // A build of 0 still lets hooks of version 0 run, and a hook of any other version also
        // applies, since its version is at least 0.
        return 0;
    }
    return static_cast<uint32_t>(VersionParseNumber32(buf));
}

}  // namespace

bool HookApplies(uint32_t version, uint32_t build)
{
    // A hook of version 7000 runs on builds 6999 and 7000 but not on 7001.
    return version == 0 || version >= build;
}

int RunHookAction(int (*action)(void))
{
    if (!action) return -1;
    int pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        VLOG_ERR("fork failed");
        return -1;
    }
    // The child exits with the action's low 8 bits, so an action returning -1 reports 255.
    if (pid == 0) _exit(action() & 0xff);

    int status = 0;
    if (vexa::WaitChild(pid, &status) < 0) return -1;
    /* A hook that did not end by itself has not done its work. */
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunVersionHook(const VersionHook *hook, uint32_t build)
{
    if (!hook) {
        VLOG_ERR("bad parameter");
        return -1;
    }
    if (!HookApplies(hook->version, build)) return 0;
    if (hook->version != 0) VLOG_ERR("execute hook action for version: %d", (int)hook->version);
    int result = RunHookAction(hook->action);
    if (result != 0) VLOG_ERR("failed to execute action: %d", (int)hook->version);
    return result;
}

int RunVersionHooks(int is_pre)
{
    uint32_t build = InstalledBuild();
    bool pre = is_pre == 1;
    for (const VersionHook *hook = pre ? kPreHooks : kPostHooks; hook->action; ++hook) {
        int result = RunVersionHook(hook, build);
        if (result == 0) continue;
        // Post-hook failures are logged and the walk goes on; a failing pre-hook stops it only
        // when hard, and its status is returned.
        if (!pre) {
            VLOG_ERR("post-hook of version %d failed, err=%d", (int)hook->version, result);
        } else if (hook->type == HOOK_TYPE_HARD) {
            VLOG_ERR("upgrade flow is interruptted by hard type pre-hook, err=%d", result);
            return result;
        }
    }
    return 0;
}
