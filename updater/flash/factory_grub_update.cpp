/* One attempt at bringing the factory partition's GRUB configuration up to date. */
#include <stdlib.h>

#include <string>

#include "boot_hold.h"
#include "execute.h"
#include "factory.h"
#include "factory_names.h"
#include "fresh_file.h"
#include "path_exists.h"
#include "path_join.h"
#include "shell_quote.h"
#include "vexa_checksum.h"
#include "vexa_paths.h"
#include "vlibc_capability.h"
#include "vlibc_error.h"
#include "vlibc_file.h"

namespace {

/* Versions that stand for "unknown": an unknown old one is never below a new one, and an
 * unknown new one is never above an old one, so neither asks for an update by itself. */
constexpr long kOldUnknown = 9999;
constexpr long kNewUnknown = -1;
/* The old version when the patch brings no configuration: above any valid new one. */
constexpr long kOldNoConfig = 7314;
/* Systems up to this build take the patch's configuration whatever the versions say. */
constexpr long kLastBuildAlwaysUpdated = 7313;

/* A decimal text's value; strtol saturates where atoi would overflow. */
long Decimal(const char *text)
{
    return strtol(text, nullptr, 10);
}

bool ValidGrubVersion(long version)
{
    return version >= 1 && version <= 99;
}

/* "GRUB_VERSION" of a version file; false when it cannot be read. */
bool ReadGrubVersion(const char *path, long *version)
{
    char text[1024] = "";
    if (VLIBCFileGetKeyValue(path, kFactoryGrubVersionKey, text, sizeof(text), 0) <= 0) return false;
    *version = Decimal(text);
    return true;
}

/* The factory partition's GRUB version, read under a hold of its own. A partition without a
 * version file gets the patch's first, and compares against that one from then on. */
long OldGrubVersion()
{
    BootHold factory(BootHold::Partition::kFactory);
    if (!factory.Acquire()) {
        VLOG_ERR("Failed to mount factory partition");
        return kOldUnknown;
    }
    char factory_ver[128];
    vexa::PathJoin(factory_ver, sizeof(factory_ver), VEXA_PATH_BOOT_MOUNT, kFactoryGrubVer);
    if (!UPDTPathExists(factory_ver)) {
        VLOG_ERR("GRUB version file %s does not exist", factory_ver);
        if (!UPDTPathExists(kFactoryGrubVer)) {
            VLOG_ERR("new GRUB version file does not exist");
            return kOldUnknown;
        }
        const std::string copy = std::string(VEXA_PATH_CP) + " -af " +
                                 vexa::ShellQuote(kFactoryGrubVer) + " " + vexa::ShellQuote(factory_ver);
        UPDTShellExitCode(copy.c_str());
    }
    long version = 0;
    if (!ReadGrubVersion(factory_ver, &version)) {
        VLOG_ERR("Failed to get old GRUB version");
        return kOldUnknown;
    }
    return ValidGrubVersion(version) ? version : kOldUnknown;
}

/* The patch's GRUB version. */
long NewGrubVersion()
{
    if (!UPDTPathExists(kFactoryGrubVer)) {
        VLOG_ERR("GRUB version file does not exist");
        return kNewUnknown;
    }
    long version = 0;
    if (!ReadGrubVersion(kFactoryGrubVer, &version)) {
        VLOG_ERR("Failed to get build number");
        return kNewUnknown;
    }
    return ValidGrubVersion(version) ? version : kNewUnknown;
}

/* grep's exit code for the patch's checksum lines of the configuration. They go to a scratch
 * file made afresh, so that a link planted at its name is never written through. */
int GrepLoaderConfChecksum()
{
    if (!vexa::CreateFreshFile(VEXA_PATH_FACTORY_CKSUM_SCRATCH, 0644)) return -1;
    const std::string grep = std::string(VEXA_PATH_GREP) + " -i " +
                             vexa::ShellQuote(kFactoryLoaderConf) + " " +
                             vexa::ShellQuote(VEXA_CKSUM_LIST_NAME) + " > " +
                             vexa::ShellQuote(VEXA_PATH_FACTORY_CKSUM_SCRATCH);
    return UPDTShellExitCode(grep.c_str());
}

/* Copies the configuration into "EFI/boot/" on the held partition, provided the patch's
 * checksum list names it. */
int InstallLoaderConf()
{
    const int found = GrepLoaderConfChecksum();
    if (found != 0) {
        VLOG_ERR("Failed to get checksum of %s, Error[%d]", kFactoryLoaderConf, found);
        return -1;
    }
    const std::string efi_dir = std::string(VEXA_PATH_BOOT_MOUNT) + "/" + kFactoryEfiDir;
    const std::string mkdir = std::string(VEXA_PATH_MKDIR) + " -p " + vexa::ShellQuote(efi_dir);
    UPDTShellExitCode(mkdir.c_str());
    const std::string copy = std::string(VEXA_PATH_CP) + " -af " +
                             vexa::ShellQuote(kFactoryLoaderConf) + " " + vexa::ShellQuote(efi_dir);
    const int copied = UPDTShellExitCode(copy.c_str());
    if (copied != 0) {
        VLOG_ERR("Failed to update GRUB, Error[%d]", copied);
        return -1;
    }
    return 0;
}

}  // namespace

int FactoryGrubUpdate(void)
{
    long old_version = 0;  // not yet known
    if (!UPDTPathExists(kFactoryLoaderConf)) {
        VLOG_ERR("GRUB upgrade needed file %s does not exist", kFactoryLoaderConf);
        old_version = kOldNoConfig;
    }
    // Without the model or the build number nothing can be decided: leave the partition be.
    char model[32];
    if (VLIBCHwVersionGet(model, sizeof(model)) != 0) {
        VLOG_ERR("Failed to get HW version");
        return 0;
    }
    char build_text[1024] = "";
    if (VLIBCFileGetKeyValue(VEXA_PATH_VERSION, "buildnumber", build_text, sizeof(build_text), 0) <= 0) {
        VLOG_ERR("Failed to get build number");
        return 0;
    }
    if (old_version == 0) old_version = OldGrubVersion();
    const long new_version = NewGrubVersion();
    const long build = Decimal(build_text);

    BootHold factory(BootHold::Partition::kFactory);
    if (!factory.Acquire()) {
        VLOG_ERR("Failed to mount factory partition");
        return -1;
    }
    if (build > kLastBuildAlwaysUpdated && old_version >= new_version) return 0;
    return InstallLoaderConf();
}
