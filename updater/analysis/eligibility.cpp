/* The eligibility decision that the update runs before it changes anything. */
#include "eligibility.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include "capacity.h"
#include "message_file.h"
#include "packages.h"
#include "status_files.h"
#include "raii.h"
#include "run_state.h"
#include "root_mount.h"
#include "update_codes.h"
#include "upgrade_rules.h"
#include "vexa_disk.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_capability.h"
#include "vexa_paths.h"

namespace {


/* Enabled packages that the new major release no longer runs. */
const PackageRow kIncompatiblePackages[] = {
    {"Symform", "Symform"},
    {"IDrive", "iDrive"},
    {"xCloud", "xCloud"},
    {"WonderBox", "WonderBox"},
    {"elephantdrive", "ElephantDrive"},
    {"XunleiYuanCheng", "Xunlei"},
    {"Zarafa", "Zarafa"},
    {"bittorrentsync", "BitTorrentSync"},
    {"CloudFleet", "CloudFleet"},
    {"MinimServer", "MinimServer"},
    {"LoadBalancer", "LoadBalancer"},
    {"Asterisk", "Asterisk"},
};

/* Size of the RAID system device in KiB, or -1. */
int64_t RaidDeviceKiB()
{
    // UniqueFd closes the descriptor on every return, and O_CLOEXEC keeps it out of children.
    vexa::UniqueFd fd(open(VEXA_PATH_RAID_DEVICE, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        VLOG_ERR("Failed to open [%s]", VEXA_PATH_RAID_DEVICE);
        return -1;
    }
    uint64_t bytes = 0;
    // BLKGETSIZE64 reports bytes; the result is floored to KiB.
    if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
        VLOG_ERR("Failed to ioctl get size [BLKGETSIZE64]");
        return -1;
    }
    return static_cast<int64_t>(bytes / 1024);
}

/* Upgrade path rules for an installed build; 0 or the refusal code. */
int CheckUpgradePath(const SystemVersionInfo *sys, StrList **list)
{
    // Too old a build is refused before any package is looked at, with a sentence naming an
    // intermediate release.
    if (sys->build_number < UPDT_BUILD_PATH_MIN) {
        VLOG_ERR("orgOrvixVersion=%d", sys->version_code);
        UPDTStoreExtraMessage(IntermediateReleaseSentence(sys->version_code));
        return UPDT_ERR_INTERMEDIATE;
    }
    // Builds above UPDT_BUILD_PACKAGE_MAX skip the package table entirely.
    if (sys->build_number > UPDT_BUILD_PACKAGE_MAX) return 0;

    // Fills *list with the enabled packages of the table; an empty list lets the upgrade go on.
    PackageCollectEnabled(kIncompatiblePackages,
                          sizeof(kIncompatiblePackages) / sizeof(kIncompatiblePackages[0]), false,
                          list);
    if ((*list)->count == 0) return 0;
    char msg[kIncompatibleMessageSize];
    // A failure to format is only logged; the patch is still refused with the intermediate code.
    if (IncompatiblePackageMessage(*list, msg, sizeof(msg)) < 0)
        VLOG_ERR("Failed to dump list to string");
    UPDTStoreExtraMessage(msg);
    return UPDT_ERR_INTERMEDIATE;
}

}  // namespace

int IsSystemPartitionResizable(long long partition1_sectors)
{
    unsigned long long start = 0;
    int id = 0;
    // Partition 3's start sector decides; if it cannot be read, the partition counts as not
    // resizable.
    if (VEXADiskPartitionGet(3, VEXA_PATH_SYSTEM_DISK, &start, &id) < 0) {
        VLOG_ERR("RCPartitionConfigs(/dev/sda3) failed");
        return 0;
    }
    // A start at or before GrowablePartition3Start leaves no room to grow.
    if (start <= GrowablePartition3Start()) {
        VLOG_ERR("System Partition is not resizeable. (%llu)", start);
        return 0;
    }
    return PartitionIsGrowable(start, partition1_sectors) ? 1 : 0;
}

// 1 when the system partition holds SystemPartitionNeedKiB of the extract size, else 0; a size
// that cannot be read also gives 0, which AnalyzeRunningSystem turns into UPDT_ERR_NO_SPACE.
int CheckSystemPartitionSize(int64_t extract_size)
{
    int64_t need = SystemPartitionNeedKiB(extract_size);
    int64_t size;
    // On RAID the whole system device is measured instead of partition 1.
    if (VLIBCSupportRaid()) {
        size = RaidDeviceKiB();
        if (size < 0) return 0;
    } else {
        unsigned long long start = 0;
        int id = 0;
        long long sectors = VEXADiskPartitionGet(1, VEXA_PATH_SYSTEM_DISK, &start, &id);
        if (sectors < 0) {
            VLOG_ERR("RCPartitionConfigs(/dev/sda1) failed");
            return 0;
        }
        // Partition 1's sector count, together with whether it can grow, gives its usable size in
        // KiB.
        size = SystemPartitionKiB(sectors, IsSystemPartitionResizable(sectors) == 1);
    }
    if (size < need) {
        VLOG_ERR("System Partition is not sufficient. (%lu < %lld)", (unsigned long)size,
                 (long long)need);
        return 0;
    }
    return 1;
}

int CheckUpgradeVersion(const SystemVersionInfo *sys, const PatchVersionInfo *patch,
                        int skip_path_checks, int allow_same_build, int *err)
{
    // err is not written here, since it may be the null pointer.
    if (!sys || !patch || !err) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    // An allocation failure is reported as UPDT_ERR_TOO_OLD.
    StrList *list = VLIBCListAlloc(512);
    if (!list) {
        VLOG_ERR("Failed to allocate list");
        *err = UPDT_ERR_TOO_OLD;
        return -1;
    }
    // The guard captures list by reference, so it frees whatever list holds at return, including
    // after CheckUpgradePath has worked on it.
    vexa::ScopeGuard free_list([&list] { VLIBCListFree(list); });

    // Major release 1 or below on either side is refused outright.
    if (sys->major <= 1 || patch->major <= 1) {
        VLOG_ERR("orgMajorVersion=%d, patch version: %d", sys->major, patch->major);
        *err = UPDT_ERR_TOO_OLD;
        return -1;
    }
    if (!skip_path_checks) {
        int code = CheckUpgradePath(sys, &list);
        if (code != 0) {
            *err = code;
            return -1;
        }
    }
    VLOG_ERR("orgBuildNumber = %d, newBuildNumber=%d", sys->build_number, patch->build_number);
    // A patch of the same build is allowed when either flag is set; otherwise the code is
    // UPDT_ERR_NOT_NEWER.
    if (!BuildOrderAllows(sys->build_number, patch->build_number,
                          skip_path_checks || allow_same_build)) {
        *err = UPDT_ERR_NOT_NEWER;
        return -1;
    }
    char text[1024];
    // The transition is logged only when every check passed.
    UPDTWriteUpdateLog(VersionFormatTransition(sys, patch, text, sizeof(text)));
    return 0;
}

namespace {

/* Steps of the analysis up to the check of the system on disk; 0 or the refusal code. */
int AnalyzeRunningSystem(int network_install, PatchVersionInfo *patch_info,
                         SystemVersionInfo *sys)
{
    int err = 0;
    // The patch's VERSION is read first, since its extract sizes drive the partition and package
    // checks below.
    if (GetPatchVersionInfo(g_run_options.patch_dir, patch_info, &err) != 0) return err;

    if (!CheckSystemPartitionSize(patch_info->extract_size)) {
        UPDTStoreExtraMessage("System volume is insufficient to extract upgrade patch, please "
                          "backup all files and restore to factory default.");
        return UPDT_ERR_NO_SPACE;
    }
    if (GetSystemVersionInfo("/", sys, &err) != 0) return err;
    // A network install skips the path checks on the running system; a patch of the same build is
    // never allowed here.
    if (CheckUpgradeVersion(sys, patch_info, network_install ? kSkipPathChecks : kCheckPaths, kNewerBuildOnly, &err) != 0) return err;

    if (!VersionSameModel(sys->unique, patch_info->unique)) {
        VLOG_ERR("Org Unique = [%s], New Unique=[%s]", sys->unique, patch_info->unique);
        return UPDT_ERR_MODEL;
    }
    // Package room is checked for the same builds that CheckUpgradePath checks packages for.
    if (sys->build_number <= UPDT_BUILD_PACKAGE_MAX &&
        CheckPackageSize(patch_info->package_extract_size) != 0)
        return UPDT_ERR_NO_SPACE;
    return 0;
}

/* During a network install, the system already on the disk must accept the patch too. */
int AnalyzeSystemOnDisk(const PatchVersionInfo *patch_info)
{
    // The guard in AnalyzePatch unmounts VEXA_PATH_TMP_ROOT on every return of a network install,
    // so this mount needs no cleanup here.
    if (UPDTMountSystemRoot() != 0) {
        VLOG_ERR("fail to mount root partition at %s", VEXA_PATH_TMP_ROOT);
        return UPDT_ERR_MOUNT_ROOT;
    }
    SystemVersionInfo disk{};
    int err = 0;
    /* A disk without a readable system may be installed on. */
    if (GetSystemVersionInfo(VEXA_PATH_TMP_ROOT, &disk, &err) != 0) return 0;
    // The system on disk skips the path checks and may equal the patch's build.
    if (CheckUpgradeVersion(&disk, patch_info, kSkipPathChecks, kAllowSameBuild, &err) != 0) return err;
    return 0;
}

}  // namespace

int AnalyzePatch(int network_install, PatchVersionInfo *patch_info)
{
    // Refused before the guard exists, so nothing is unmounted.
    if (!patch_info) {
        VLOG_ERR("bad parameters");
        return UPDT_ERR_PATCH_VERSION;
    }
    /* Whatever happens below, a network install leaves nothing mounted at the system root. */
    vexa::ScopeGuard unmount([network_install] {
        if (network_install) UPDTUmount(VEXA_PATH_TMP_ROOT);
    });

    // patch_info is zeroed so that fields not reached before a failure read as 0.
    memset(patch_info, 0, sizeof(*patch_info));
    SystemVersionInfo sys{};
    int rc = AnalyzeRunningSystem(network_install, patch_info, &sys);
    // Any refusal, or a local update, ends here; only a network install that passed goes on to the
    // disk check.
    if (rc != 0 || !network_install) return rc;
    return AnalyzeSystemOnDisk(patch_info);
}
