/* VEXABootUnlock: the boot partition mounted for this process alone. */
#include "vexa_boot.h"
#include "vexa_paths.h"

extern "C" int VEXABootUnlock(void) { return VEXABootDeviceUnlock(VEXA_PATH_BOOT_PARTITION); }
