#include <stdio.h>
#include <string.h>

#include <memory>

#include "partition_line.h"
#include "vexa_disk.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

namespace {

struct PipeCloser {
    void operator()(FILE *f) const
    {
        // The program may still be writing: drain it so that it can end and be waited for.
        char sink[4096];
        while (fread(sink, 1, sizeof(sink), f) > 0) {
        }
        VLIBCPclose(f);
    }
};

}  // namespace

extern "C" long long VEXADiskPartitionGet(int partNo, const char *szDisk,
                                          unsigned long long *pStart, int *pId)
{
    if (partNo <= 0 || !szDisk || !pStart || !pId) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (strncmp(szDisk, "/dev/", 5) == 0) szDisk += 5;
    char part_arg[64];
    char dev_arg[64];
    snprintf(part_arg, sizeof(part_arg), "-N%d", partNo);
    snprintf(dev_arg, sizeof(dev_arg), "/dev/%s", szDisk);

    std::unique_ptr<FILE, PipeCloser> out(
        VLIBCPopen(VEXA_PATH_SFDISK, "r", "-l", "-uS", part_arg, dev_arg, (char *)nullptr));
    if (!out) return -1;

    char line[256];
    vexa::PartitionLine parsed;
    if (!fgets(line, sizeof(line), out.get()) || !vexa::ParsePartitionLine(line, &parsed)) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    *pStart = parsed.start;
    *pId = parsed.id;
    return parsed.sectors;
}
