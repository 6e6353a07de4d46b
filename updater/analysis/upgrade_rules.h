/* The upgrade rules that decide on numbers and records already read. */
#ifndef UPDT_UPGRADE_RULES_H
#define UPDT_UPGRADE_RULES_H

#include <stddef.h>
#include <stdint.h>

#include "vlibc_list.h"

/* Installed builds below this must first reach an intermediate release. */
#define UPDT_BUILD_PATH_MIN 5565
/* Up to this installed build, dropped packages and the volume rule apply. */
#define UPDT_BUILD_PACKAGE_MAX 7277

/* Release an installed system of this version code must reach first ("5.0", "5.2-5565"...). */
const char *IntermediateRelease(int32_t version_code);
/* The user's sentence naming that release. */
const char *IntermediateReleaseSentence(int32_t version_code);
/* Whether the patch's build may follow the installed one. */
bool BuildOrderAllows(int32_t sys_build, int32_t patch_build, bool allow_equal);
/* Partition 1 counts as growable: partition 3 starts late and partition 1 has a known size. */
bool PartitionIsGrowable(unsigned long long partition3_start, long long partition1_sectors);
/* Space of the system partition in KiB from partition 1's sectors. */
int64_t SystemPartitionKiB(long long partition1_sectors, bool growable);
/* Room the root payload needs on the system partition, in KiB. */
int64_t SystemPartitionNeedKiB(int64_t extract_size);
/* Partition 3 start beyond which partition 1 may count as growable. */
unsigned long long GrowablePartition3Start(void);

/* Buffer size that holds the whole incompatible-package message. */
inline constexpr size_t kIncompatibleMessageSize = 1029;
/* The refusal text for enabled packages that the new release drops: the heading, then the
 * names joined by "<br>" as far as they fit. 0, or -1 when names had to be left out. */
int IncompatiblePackageMessage(const StrList *names, char *buf, size_t size);

#endif
