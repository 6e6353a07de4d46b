/* The install-flag write and this process's record of what its boot unlock holds. */
#include "boot_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include "raii.h"
#include "vexa_paths.h"

namespace vexa::boot {

FlagWrite InstallFlagWrite(char c)
{
    UniqueFd fd(open(VEXA_PATH_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!fd) return FlagWrite::kOpenFailed;
    return write(fd.get(), &c, 1) == 1 ? FlagWrite::kDone : FlagWrite::kWriteFailed;
}

Holding &DeviceHolding()
{
    static Holding holding = Holding::kNotRecorded;
    return holding;
}

UniqueFd &HeldMountPoint()
{
    static UniqueFd point;
    return point;
}

}  // namespace vexa::boot
