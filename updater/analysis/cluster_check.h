/* Cluster compatibility check for hosts of a virtual machine cluster. */
#ifndef UPDT_CLUSTER_CHECK_H
#define UPDT_CLUSTER_CHECK_H

enum class CCCCompat { kCompatible, kIncompatible, kError };

/* 1 when "runccc" of the cluster settings is "yes" in any letter case. */
int CCCIsEnabled(void);
/* The check: 0, 1, -1, 4, or the prepare tool's non-zero exit status. */
int CCCHostUpgradePrepare(void);
/* Updater error code of a check result: 0 go on, else 56, 57 or 58. */
int CCCResultToError(int result);
/* The pre hook: 0 when the check is not enabled, else the check's error code. */
int CCCHookAction(void);
/* Compares the installed version with the cluster's compatibility record. */
CCCCompat CCCCompareVersion(void);

/* The rule itself, on numbers already read. */
CCCCompat CCCCompareBuilds(long local_build, long local_smallfix, long compat_build,
                           long compat_smallfix);
/* The prepare tool for an installed build. */
const char *CCCPrepareTool(long build);

#endif
