/* The factory partition's GRUB update, tried up to five times. */
#include "factory.h"
#include "factory_names.h"
#include "vlibc_error.h"

int FactoryUpdate(void)
{
    // Each attempt takes and gives back the partition itself: nothing is held in between.
    for (int attempt = 0; attempt < kFactoryAttempts; ++attempt) {
        if (FactoryGrubUpdate() == 0) return 0;
        VLOG(LOG_INFO, "failed to update factory partition, retry %d", attempt);
    }
    return -1;
}
