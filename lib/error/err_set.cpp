/* The process's last error code and where it was set, for callers after a failed call. */
#include "vlibc_error.h"

namespace {
// One record for the whole process, deliberately without a lock: readers take the
// fields one by one and only look at it right after a failed call.
struct LastError {
    uint32_t code;
    const char *file;
    int line;
};
LastError g_last_error{0, nullptr, 0};
}  // namespace

extern "C" void VLIBCErrSet(uint32_t code, const char *file, int line)
{
    g_last_error.code = code;
    g_last_error.file = file;
    g_last_error.line = line;
}

extern "C" uint32_t VLIBCErrGet(void) { return g_last_error.code; }
extern "C" const char *VLIBCErrGetFile(void) { return g_last_error.file; }
extern "C" int VLIBCErrGetLine(void) { return g_last_error.line; }
