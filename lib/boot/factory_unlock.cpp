/* VEXAFactoryUnlock: the factory partition mounted for this process alone. */
#include "vexa_boot.h"
#include "vexa_paths.h"

extern "C" int VEXAFactoryUnlock(void) { return VEXABootDeviceUnlock(VEXA_PATH_FACTORY_PARTITION); }
