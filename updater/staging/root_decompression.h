/* The root archive decompressed into the update volume by a child process. The archive grows
 * under a temporary name that no boot and no reader of the staged names takes for a staged
 * archive, and takes the name "VexaUpgrade.tar" only once it is whole and flushed; so the
 * decompression may start before the staging step, while the boot partition rests before its
 * verification, and a run that ends before the archive took its name leaves nothing of it. */
#ifndef UPDT_ROOT_DECOMPRESSION_H
#define UPDT_ROOT_DECOMPRESSION_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "raii.h"
#include "wait_child.h"

/* The one owner of the decompressing child and its temporary file: Stop, or the end of the
 * owner's life, ends the child and removes the file on every way out. The child also dies with
 * this process, so a run that is killed leaves no writer behind on the volume. */
class RootDecompression {
public:
    RootDecompression() = default;
    ~RootDecompression() { Stop(); }
    RootDecompression(const RootDecompression &) = delete;
    RootDecompression &operator=(const RootDecompression &) = delete;

    /* Starts "xz -T0 -cd" of the patch folder's "hda1.tgz" into the update volume's temporary
     * name (made anew). false when it could not start; the reason is logged when log_failure is
     * set. Nothing happens when it has started already. */
    bool Start(bool log_failure);
    bool Started() const { return pid_ > 0; }

    /* Waits for the child, writing progress C while the archive grows (once a second, and at
     * once when it ends); then flushes the archive and gives it the name "VexaUpgrade.tar" in
     * the volume, whose path goes to staged. true on success; on failure the child and the
     * temporary file are gone. */
    bool Finish(int64_t extract_size_kib, char *staged, size_t staged_size);

    /* Ends the child when it still runs and removes the temporary file when there is one. */
    void Stop();

private:
    bool Wait(int64_t extract_size_kib);

    pid_t pid_ = -1;
    vexa::UniqueFd out_;   /* the temporary file, the child's standard output */
    std::string partial_;  /* its path; empty once it took its name or was removed */
    std::string command_;  /* the decompression as a shell would say it, for the log */
    std::optional<vexa::ChildWaitScope> waitable_;  /* from the start until the child is reaped */
};

/* Removes a temporary archive that a killed run or a power cut left in the update volume. */
void UPDTRemovePartialArchive(void);

#endif
