/* Whether a patch may be applied to this machine: model, version order, upgrade path, room. */
#ifndef UPDT_ELIGIBILITY_H
#define UPDT_ELIGIBILITY_H

#include <stddef.h>
#include <stdint.h>

#include "version_info.h"

/* The flags of CheckUpgradeVersion, by name at every call. */
inline constexpr int kSkipPathChecks = 1;  /* the network install's check of the system on disk */
inline constexpr int kCheckPaths = 0;
inline constexpr int kAllowSameBuild = 1;  /* a patch of the installed build may be applied again */
inline constexpr int kNewerBuildOnly = 0;

/* The update's analysis: 0, or the code that refuses the patch (texts for the user go to the
 * message file). Fills patch_info. */
int AnalyzePatch(int network_install, PatchVersionInfo *patch_info);
/* The version rule and upgrade path: 0, or -1 with the code in err. */
int CheckUpgradeVersion(const SystemVersionInfo *sys, const PatchVersionInfo *patch,
                        int skip_path_checks, int allow_same_build, int *err);
int CheckSystemPartitionSize(int64_t extract_size);
int IsSystemPartitionResizable(long long partition1_sectors);

#endif
