/* The model, kernel and version rules of the BIOS upgrade. */
#include "firmware_rules.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr char kVersionCheckedModel[] = "QA310+";
constexpr char kPrebuiltModuleModel[] = "QA810+";
/* The kernel release the patch's prebuilt module was built for. */
constexpr char kPrebuiltModuleRelease[] = "3.10.35";
/* Versions above this one are current. */
constexpr long kLastOldBiosVersion = 12;
/* The number starts after a prefix such as "V1.". */
constexpr size_t kBiosVersionOffset = 3;

}  // namespace

bool FirmwareChecksBiosVersion(const char *model)
{
    return model && strcmp(model, kVersionCheckedModel) == 0;
}

int FirmwareBiosVersion(const char *line)
{
    if (!line || strlen(line) < kBiosVersionOffset) return 0;
    const long version = strtol(line + kBiosVersionOffset, nullptr, 10);
    return static_cast<int>(std::clamp<long>(version, INT_MIN, INT_MAX));
}

bool FirmwareBiosIsCurrent(int version)
{
    return version > kLastOldBiosVersion;
}

bool FirmwareTakesPrebuiltModule(const char *model, const char *release, bool module_installed)
{
    return !module_installed && model && release && strstr(release, kPrebuiltModuleRelease) &&
           strcmp(model, kPrebuiltModuleModel) == 0;
}
