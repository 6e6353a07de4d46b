/* Whether a patch may be applied to this machine: model, version order, upgrade path, room. */
#ifndef UPDT_ELIGIBILITY_H
#define UPDT_ELIGIBILITY_H

#include <stddef.h>
#include <stdint.h>

#include "version_info.h"

int AnalyzePatch(int network_install, PatchVersionInfo *patch_info);
int CheckUpgradeVersion(const SystemVersionInfo *sys, const PatchVersionInfo *patch,
                        int skip_path_checks, int allow_same_build, int *err);
int CheckSystemPartitionSize(int64_t extract_size);
int IsSystemPartitionResizable(long long partition1_sectors);

#endif
