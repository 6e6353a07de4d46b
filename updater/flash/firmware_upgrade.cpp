/* The BIOS upgrade with the patch's own flash tool, its kernel module and device nodes. */
#include <errno.h>
#include <stdio.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "execute.h"
#include "firmware.h"
#include "firmware_rules.h"
#include "path_exists.h"
#include "path_join.h"
#include "raii.h"
#include "shell_quote.h"
#include "vexa_paths.h"
#include "vlibc_capability.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"

namespace {

constexpr char kImage[] = "bios.ROM";
constexpr char kSettings[] = "platform.ini";
constexpr char kTool[] = "H2OFFT-Lx64";
/* The tool's kernel module: installed below the modules folder, prebuilt in the patch, and
 * its name for unloading. */
constexpr char kModuleFile[] = "phy_alloc_0803_x64.ko";
constexpr char kPrebuiltModule[] = "phy_alloc_0803_x64_3_10_35.ko";
constexpr char kModuleName[] = "phy_alloc";
/* Exit codes of the tool that mean the BIOS was written. */
constexpr int kToolDone = 0;
constexpr int kToolDoneToo = 4;

/* For the model that asks: whether its running BIOS still needs the image. The version file
 * stays open in version_file. A BIOS whose version cannot be learnt is left alone. */
bool BiosNeedsImage(vexa::UniqueFile &version_file)
{
    version_file.reset(fopen(VEXA_PATH_BIOS_VERSION, "re"));
    if (!version_file) {
        VLOG_ERR("no BIOS version file\n");
        return false;
    }
    char line[16] = "";
    if (!VLIBCProcFgets(line, sizeof(line), version_file.get())) {
        VLOG_ERR("can't read BIOS version\n");
        return false;
    }
    const int version = FirmwareBiosVersion(line);
    if (FirmwareBiosIsCurrent(version)) {
        VLOG_ERR("Current BIOS version is %d, no need for bios upgrade", version);
        return false;
    }
    return true;
}

/* Copies the patch's prebuilt module to module_path. The copy runs from "/", so its source
 * is named from the patch folder. */
bool InstallPrebuiltModule(const char *module_path)
{
    VLOG_ERR("Can't find correct driver, insert prebuilt phy_alloc");
    char cwd[4096];
    char source[4096];
    if (!getcwd(cwd, sizeof(cwd)) || !vexa::PathJoin(source, sizeof(source), cwd, kPrebuiltModule)) {
        VLOG_ERR("driver \"%s\" module copy fail", kPrebuiltModule);
        return false;
    }
    if (VLIBCExecl4(VEXA_PATH_CP, source, module_path, nullptr, nullptr) != 0) {
        VLOG_ERR("driver \"%s\" module copy fail", source);
        return false;
    }
    return true;
}

/* A character device node for the tool; one that exists already will do. */
bool MakeToolDevice(const char *path, unsigned int major, unsigned int minor)
{
    if (mknod(path, S_IFCHR | 0640, makedev(major, minor)) == 0 || errno == EEXIST) return true;
    VLOG_ERR("fail to mknod %s, errno=%d", path, errno);
    return false;
}

/* Runs the flash tool from the patch folder; 0 or -1. */
int RunFlashTool()
{
    const std::string cmd = vexa::ShellQuote(std::string("./") + kTool) + " " +
                            vexa::ShellQuote(kImage) + " -BIOS -ALL -N";
    const int status = UPDTShellExitCode(cmd.c_str());
    if (status == kToolDone || status == kToolDoneToo) return 0;
    VLIBC_ERR_SET(ERR_SYSTEM);
    VLOG_ERR("%s failed! %d", cmd.c_str(), status);
    return -1;
}

}  // namespace

int BiosUpgrade(void)
{
    // Every way out unloads the module, also when it was never loaded.
    vexa::ScopeGuard unload([] { VLIBCExecl4(VEXA_PATH_RMMOD, kModuleName, nullptr, nullptr, nullptr); });
    vexa::UniqueFile version_file;  // closed before the unload
    if (!UPDTPathExists(kImage)) {
        VLOG_ERR("No image provided, skip BIOS updating. System updating sequence continue...\n");
        return 0;
    }
    char model[32];
    if (VLIBCHwVersionGet(model, sizeof(model)) != 0) {
        VLOG_ERR("Failed to get model");
        return -1;
    }
    struct utsname uts;
    if (uname(&uts) != 0) {
        VLOG_ERR("fail to get architecture type");
        return -1;
    }
    char module_path[4096];
    vexa::PathJoin(module_path, sizeof(module_path), VEXA_PATH_KERNEL_MODULES, kModuleFile);

    if (FirmwareChecksBiosVersion(model) && !BiosNeedsImage(version_file)) return 0;
    if (FirmwareTakesPrebuiltModule(model, uts.release, UPDTPathExists(module_path)) &&
        !InstallPrebuiltModule(module_path))
        return -1;
    if (!UPDTPathExists(kSettings) || !UPDTPathExists(kTool) || !UPDTPathExists(module_path)) {
        VLOG_ERR("Bios upgrade needed file not exist, skip BIOS updating");
        return -1;
    }
    if (!MakeToolDevice(VEXA_PATH_DEV_MEM, 1, 1) || !MakeToolDevice(VEXA_PATH_DEV_PHY_ALLOC, 231, 0))
        return -1;
    if (VLIBCExecl4(VEXA_PATH_INSMOD, module_path, nullptr, nullptr, nullptr) != 0) {
        VLOG_ERR("insert module failed!");
        return -1;
    }
    return RunFlashTool();
}
