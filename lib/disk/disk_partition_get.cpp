/* VEXADiskPartitionGet: start, size and type of one partition, as sfdisk reports them. */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <memory>

#include "line_reader.h"
#include "partition_line.h"
#include "vexa_disk.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

namespace {

/* The program may still be writing: drain it so that it can end and be waited for. */
void Drain(FILE *f)
{
    char sink[4096];
    while (fread(sink, 1, sizeof(sink), f) > 0) {
    }
}

struct PipeCloser {
    void operator()(FILE *f) const
    {
        Drain(f);
        VLIBCPclose(f);
    }
};

/* The program's end: true only for an exit with status 0. */
bool EndedWell(std::unique_ptr<FILE, PipeCloser> out)
{
    Drain(out.get());
    const int status = VLIBCPclose(out.release());
    if (status == -1) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return false;
    }
    return true;
}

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

    vexa::PartitionLine parsed;
    bool ok;
    {
        vexa::LineReader reader(out.get());
        std::optional<std::string_view> line = reader.Next();
        ok = line && vexa::ParsePartitionLine(*line, &parsed);
    }
    // A line from a program that then failed may describe nothing real.
    if (!EndedWell(std::move(out))) return -1;
    if (!ok) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return -1;
    }
    *pStart = parsed.start;
    *pId = parsed.id;
    return parsed.sectors;
}
