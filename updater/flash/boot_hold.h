/* Holds one partition of the boot device from a successful unlock to its one lock. Every
 * unlock that succeeds is paired with exactly one lock, on every way out of the scope, and a
 * failed unlock holds nothing, so it is never followed by a lock. */
#ifndef UPDT_BOOT_HOLD_H
#define UPDT_BOOT_HOLD_H

#include "vexa_boot.h"

class BootHold {
public:
    enum class Partition { kBoot, kFactory };

    explicit BootHold(Partition partition = Partition::kBoot) : partition_(partition) {}
    ~BootHold() { Lock(); }
    BootHold(const BootHold &) = delete;
    BootHold &operator=(const BootHold &) = delete;

    /* Mounts the partition at "/tmp/bootmnt" under the lock; false when that failed. */
    bool Unlock()
    {
        if (held_) return true;
        held_ = (partition_ == Partition::kBoot ? VEXABootUnlock() : VEXAFactoryUnlock()) == 0;
        return held_;
    }

    /* Unmounts and releases when held; nothing otherwise. */
    void Lock()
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
