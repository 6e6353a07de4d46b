/* The registry of open VLIBCPopen streams and its lock, safe across a fork. */
#include "popen_registry.h"

#include <pthread.h>
#include <sched.h>
#include <stdint.h>

#include <atomic>

namespace vexa {

namespace {

std::atomic<uint32_t> g_lock{0};
PopenEntry *g_head = nullptr;

constexpr int kSpinsBeforeYield = 65536;

/* A fork made elsewhere while another thread held the lock must not leave the child
 * unable to take it. */
void UnlockInChild() { g_lock.store(0, std::memory_order_relaxed); }

[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, UnlockInChild);

}  // namespace

PopenEntry *&PopenRegistryHead() { return g_head; }

void PopenRegistryLock()
{
    for (;;) {
        for (int i = 0; i < kSpinsBeforeYield; ++i) {
            if (g_lock.exchange(1, std::memory_order_acquire) == 0) return;
        }
        sched_yield();
    }
}

void PopenRegistryUnlock() { g_lock.store(0, std::memory_order_release); }

}  // namespace vexa
