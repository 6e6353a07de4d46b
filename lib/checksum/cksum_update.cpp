/* Chooses the CRC kernel once, from what the processor offers. */
#include <atomic>

#include "cksum_crc.h"

namespace vexa::cksum {

namespace {

using UpdateFn = uint32_t (*)(uint32_t, const uint8_t *, size_t);

// Any value outside the enum falls back to the table kernel.
UpdateFn KernelFn(Kernel kernel)
{
    switch (kernel) {
    case Kernel::kVpclmul: return CksumUpdateVpclmul;
    case Kernel::kClmul: return CksumUpdateClmul;
    case Kernel::kTable: break;
    }
    return CksumUpdateTable;
}

// Prefers the widest folding kernel the processor runs, then the 128-bit one, then the table.
Kernel BestKernel()
{
    if (KernelAvailable(Kernel::kVpclmul)) return Kernel::kVpclmul;
    if (KernelAvailable(Kernel::kClmul)) return Kernel::kClmul;
    return Kernel::kTable;
}

// -1 means no choice yet, otherwise a Kernel value; relaxed ordering is enough because each stored
// value names an available kernel and no other data is published with it.
std::atomic<int> g_kernel{-1};

Kernel Current()
{
    int k = g_kernel.load(std::memory_order_relaxed);
    // Two threads may both see -1; both then compute and store the same choice.
    if (k < 0) {
        k = static_cast<int>(BestKernel());
        g_kernel.store(k, std::memory_order_relaxed);
    }
    return static_cast<Kernel>(k);
}

}  // namespace

bool KernelAvailable(Kernel kernel)
{
#if defined(__x86_64__)
    // Initialises the feature data first, so the checks also work when called before constructors
    // have run.
    __builtin_cpu_init();
    switch (kernel) {
    case Kernel::kVpclmul:
        return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("pclmul") &&
               __builtin_cpu_supports("ssse3");
    case Kernel::kClmul:
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    case Kernel::kTable: return true;
    }
    return false;
#else
    // Off x86-64 only the table kernel is reported available.
    return kernel == Kernel::kTable;
#endif
}

Kernel ActiveKernel() { return Current(); }

bool ForceKernel(Kernel kernel)
{
    if (!KernelAvailable(kernel)) return false;
    g_kernel.store(static_cast<int>(kernel), std::memory_order_relaxed);
    return true;
}

// The next CksumUpdate picks the best kernel again.
void ResetKernel() { g_kernel.store(-1, std::memory_order_relaxed); }

uint32_t CksumUpdate(uint32_t crc, const void *data, size_t len)
{
    // The choice is read on every call, so ForceKernel or ResetKernel takes effect on the next
    // update.
    return KernelFn(Current())(crc, static_cast<const uint8_t *>(data), len);
}

}  // namespace vexa::cksum
