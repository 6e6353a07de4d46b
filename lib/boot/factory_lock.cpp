/* VEXAFactoryLock: the factory partition given up again after VEXAFactoryUnlock. */
#include "vexa_boot.h"
#include "vexa_paths.h"

extern "C" int VEXAFactoryLock(void) { return VEXABootDeviceLock(VEXA_PATH_FACTORY_PARTITION); }
