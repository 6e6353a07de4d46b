/* LookOnce: every part of one look, in order, printed in the form asked for. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "boot_images.h"
#include "detached_mount.h"
#include "fd_path.h"
#include "folder_look.h"
#include "looks.h"
#include "output.h"

namespace {

/* The update volume's root, read through a read-only copy of its mount so that no access time
 * changes; its own mount when no copy can be made. */
struct VolumeRoot {
    DetachedMount copy;
    vexa::UniqueFd own;
    int fd = -1;
    std::string path;

    VolumeRoot(const std::string &volume, std::vector<std::string> *notes)
    {
        std::string why;
        copy = DetachedMount::Copy(volume.c_str(), &why);
        if (copy) {
            fd = copy.Fd();
            path = copy.Path();
            return;
        }
        if (errno == ENOENT) {
            notes->push_back(volume + " does not exist");
            return;
        }
        if (errno == ENOTDIR) {
            notes->push_back(volume + " is not a folder: not followed");
            return;
        }
        own = OpenFolder(volume.c_str());
        if (!own) {
            notes->push_back(volume + " cannot be read: " + strerror(errno));
            return;
        }
        fd = own.get();
        path = vexa::FdPath(fd).text;
        notes->push_back(volume + " is read through its own mount (" + why + "): access times may change");
    }
};

/* A full update that succeeded stages on its own volume, which the boot partition's reference
 * names when it is not the one looked at. */
bool WantsStagedElsewhere(const Status &s)
{
    const LastRun *run = s.last_run ? &*s.last_run : nullptr;
    const BootLook &boot = *s.boot;
    if (!run || run->verdict != LastRun::Verdict::kSucceeded || run->kind != LastRun::Kind::kFull) return false;
    if (!boot.ref || boot.ref->volume.empty() || boot.ref->volume == s.volume) return false;
    const StagedLook &st = *s.staged;
    return !st.archive || !WrittenSince(run->started, st.list_time);
}

void LookAtParts(Status *status)
{
    std::vector<std::string> *notes = &status->notes;
    status->boot = LookAtBootPartition(notes);
    const std::optional<BootRef> &ref = status->boot->ref;
    if (ref && !ref->volume.empty() && ref->volume != status->volume)
        notes->push_back("the last run that wrote the boot partition used the update volume " + ref->volume);
    if (!status->boot->ref_why.empty()) notes->push_back(status->boot->device + ": " + status->boot->ref_why);
    {
        VolumeRoot root(status->volume, notes);
        if (root.fd >= 0) {
            status->backup = LookAtBackup(root.fd, status->volume, *status->boot, notes);
            status->staged = LookAtStaged(root.fd, root.path, status->volume, notes);
        } else {
            status->backup.emplace();
            status->backup->path = status->volume + "/" + kBootBackupFolder;
            status->staged.emplace();
            status->staged->volume = status->volume;
        }
    }
    if (WantsStagedElsewhere(*status)) {
        const std::string other = status->boot->ref->volume;
        VolumeRoot root(other, notes);
        if (root.fd >= 0) {
            StagedLook there = LookAtStaged(root.fd, root.path, other, notes);
            if (there.archive) {
                notes->push_back("the last update staged its system on " + other + ", not on " + status->volume);
                status->staged = std::move(there);
            }
        }
    }
    status->recovery = LookAtRecoveryCopy(notes);
    const LastRun *run = status->last_run ? &*status->last_run : nullptr;
    if (run && run->verdict == LastRun::Verdict::kSucceeded && run->kind == LastRun::Kind::kFull &&
        status->boot->list.state == ListCheck::State::kVerifies && status->backup->state != BackupFolder::State::kAbsent)
        notes->push_back(status->backup->path +
                         " is there beside a success that verified the boot partition, whose ending removes its own "
                         "backup: it is another run's");
}

}  // namespace

int LookOnce(const std::string &volume, bool json)
{
    Status status;
    status.volume = volume;
    // Held to the end, so that no update starts while the look goes on; an update that comes
    // meanwhile waits for this look, and later looks give way to it.
    UpdateLockLook lock;
    pid_t holder = 0;
    std::string why;
    const UpdateLockLook::State held = lock.Take(&holder, &why);
    LookAtRecords(&status);
    if (held == UpdateLockLook::State::kHeldByUpdate) {
        // No partition is opened while an update works on them.
        status.running = RunningUpdate{holder, status.progress};
    } else {
        if (held == UpdateLockLook::State::kUnavailable) status.notes.push_back(why + "; looked without it");
        LookAtParts(&status);
    }
    Summarize(&status);
    const std::string out = json ? StatusJson(status) : StatusText(status);
    fwrite(out.data(), 1, out.size(), stdout);
    if (fflush(stdout) != 0) return 2;
    return status.attention ? 1 : 0;
}
