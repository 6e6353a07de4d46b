/* VLIBCUnicodeOpenCollator: the one collator for case-blind comparisons in the process. */
#include "unicode_internal.h"
#include "vlibc_error.h"

namespace {
// Opened once and kept for the life of the process.
UCollator *g_collator = nullptr;
}  // namespace

extern "C" UCollator *VLIBCUnicodeOpenCollator(void)
{
    if (g_collator) return g_collator;
    UErrorCode err = U_ZERO_ERROR;
    UCollator *coll = ucol_open("", &err);
    if (U_FAILURE(err) || !coll) {
        if (coll) ucol_close(coll);
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return nullptr;
    }
    g_collator = coll;
    return g_collator;
}
