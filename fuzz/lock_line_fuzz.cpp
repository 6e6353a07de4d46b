/* A line of the kernel's lock table as updater-status reads it to name the update's process: a
 * fuzzed line. A line taken, written back in the kernel's layout, reads the same again. */
#include <inttypes.h>
#include <stdio.h>

#include <string_view>

#include "fuzz_support.h"
#include "proc_locks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    const std::optional<LockEntry> e = ParseLockLine(line);
    if (!e) return 0;
    FUZZ_CHECK(e->pid >= 0 && e->major <= 0xfff && e->minor <= 0xfffff);
    char again[160];
    const int n = snprintf(again, sizeof again, "7: %s%s  ADVISORY  %s %d %02x:%02x:%llu 0 EOF\n",
                           e->waiting ? "-> " : "", e->flock ? "FLOCK" : "POSIX", e->write ? "WRITE" : "READ ",
                           static_cast<int>(e->pid), e->major, e->minor, e->inode);
    FUZZ_CHECK(n > 0 && static_cast<size_t>(n) < sizeof again);
    const std::optional<LockEntry> r = ParseLockLine(again);
    FUZZ_CHECK(r && r->waiting == e->waiting && r->flock == e->flock && r->write == e->write && r->pid == e->pid &&
               r->major == e->major && r->minor == e->minor && r->inode == e->inode);
    return 0;
}
