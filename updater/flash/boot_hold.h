/* Holds one partition of the boot device, mounted at "/tmp/bootmnt" under the boot lock, from a
 * successful Acquire (the system's "unlock": semaphore, install flag, mount) to its one Release
 * (its "lock": unmount, flag, semaphore). Every Acquire that succeeds is paired with exactly one
 * Release, on every way out of the scope; a failed Acquire holds nothing and is never followed
 * by a Release. */
#ifndef UPDT_BOOT_HOLD_H
#define UPDT_BOOT_HOLD_H

#include "vexa_boot.h"

class BootHold {
public:
    enum class Partition { kBoot, kFactory };

    explicit BootHold(Partition partition = Partition::kBoot) : partition_(partition) {}
    ~BootHold() { Release(); }
    BootHold(const BootHold &) = delete;
    BootHold &operator=(const BootHold &) = delete;

    /* Takes the boot lock and mounts the partition at "/tmp/bootmnt"; false when that failed. */
    [[nodiscard]] bool Acquire()
    {
        if (held_) return true;
        held_ = (partition_ == Partition::kBoot ? VEXABootUnlock() : VEXAFactoryUnlock()) == 0;
        return held_;
    }

    /* Acquire of the boot partition with its file system checked in between, once the lock is
     * taken and before the mount (VEXABootCheckedUnlock): 0 when held; -1 when it cannot be
     * opened; VEXA_BOOT_UNREPAIRABLE when the repair left errors. */
    [[nodiscard]] int AcquireChecked()
    {
        if (held_) return 0;
        const int r = VEXABootCheckedUnlock();
        held_ = r == 0;
        return r;
    }

    /* Unmounts and gives the boot lock back when held; nothing otherwise. */
    void Release()
    {
        if (!held_) return;
        held_ = false;
        if (partition_ == Partition::kBoot)
            VEXABootLock();
        else
            VEXAFactoryLock();
    }

    bool Held() const { return held_; }

private:
    Partition partition_;
    bool held_ = false;
};

#endif
