/* VEXABootLock: the boot partition given up again after VEXABootUnlock. */
#include "vexa_boot.h"
#include "vexa_paths.h"

extern "C" int VEXABootLock(void) { return VEXABootDeviceLock(VEXA_PATH_BOOT_PARTITION); }
