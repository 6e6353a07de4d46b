/* Version hooks: actions run before (pre) or after (post) an update, chosen by installed build. */
#ifndef UPDT_HOOKS_H
#define UPDT_HOOKS_H

#include <stdint.h>

#define HOOK_TYPE_HARD 2

struct VersionHook {
    uint32_t version;     /* 0: always; else while the installed build is at most this */
    int (*action)(void);  /* null ends a table */
    uint32_t type;        /* HOOK_TYPE_HARD: a failing pre hook stops the update */
};

/* is_pre of RunVersionHooks, by name at every call. */
inline constexpr int kRunPreHooks = 1;
inline constexpr int kRunPostHooks = 0;

/* kRunPreHooks: the pre table, else the post table. 0, or the first failing hard pre hook's result. */
int RunVersionHooks(int is_pre);
/* The hook's result, 0 when skipped, -1 for a missing entry. */
int RunVersionHook(const VersionHook *hook, uint32_t build);
/* Runs action in a child with silenced standard streams; its exit status, or -1. */
int RunHookAction(int (*action)(void));

/* The version rule of one entry against the installed build. */
bool HookApplies(uint32_t version, uint32_t build);

#endif
