/* The appliance of the scenarios with other users beside an update: a QA310+ on build 7321
 * whose boot partition holds an old set, patches of build 7400, and a witness that can be laid
 * over the programs an update runs on the boot partition. */
#ifndef VEXA_BUSY_APPLIANCE_H
#define VEXA_BUSY_APPLIANCE_H

#include <map>
#include <string>

#include "system_test.h"
#include "vexa_sandbox.h"

namespace vexa::test::busy {

using namespace vexa::sandbox;
using Tree = std::map<std::string, std::string>;

inline const char kUnique[] = "vexa_x86_64_qa310p";
inline const char kProgress[] = "/tmp/update.progress";
/* The programs an update runs on the boot partition, each seen through the witness. */
inline const char *const kWitnessed[] = {"/bin/cp", "/bin/rm", "/bin/sync", "/bin/grep", "/bin/mv", "/sbin/e2fsck"};

inline const Tree kOldBoot = {
    {"zImage", "old kernel"}, {"rd.gz", "old ramdisk"}, {"grub_cksum.vexa", "old grub sums"},
    {"checksum.vexa", "old list\n"},
};

inline std::string PatchVersion()
{
    return std::string("unique=\"") + kUnique + "\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
           "buildphase=\"2\"\nproductversion=\"6.2\"\nbuildnumber=\"7400\"\nextractsize=\"1000\"\n"
           "packageextractsize=\"10\"\nindexdbextractsize=\"0\"\nvexahdpackimgextractsize=\"0\"\n";
}

/* A running system of build 7321 whose boot partition holds kOldBoot; with witness, every
 * program of kWitnessed records its calls. */
inline Scenario Appliance(bool witness)
{
    Scenario s;
    s.version = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
                "buildnumber=\"7321\"\n";
    s.vexainfo = std::string("unique=\"") + kUnique + "\"\n";
    for (const auto &[name, text] : kOldBoot) s.boot2[name] = File(text);
    if (witness) {
        // bin and sbin lead into /usr, as on the appliance
        for (const std::string path : kWitnessed) {
            s.copies["/.sandbox/real/" + path.substr(path.rfind('/') + 1)] = "/usr" + path;
            s.copies[path] = BinDir() + "/boot_witness";
        }
    }
    return s;
}

/* The images a patch brings, each marked with tag. */
inline Files Images(const std::string &tag)
{
    return {{"VERSION", PatchVersion()},
            {"zImage", "kernel " + tag},
            {"rd.gz", "ramdisk " + tag},
            {"grub_cksum.vexa", "grub sums " + tag}};
}

/* Updaters are started from the first volume, as the update service does. */
inline RunOptions FromVolume()
{
    RunOptions o;
    o.cwd = "/volume1";
    return o;
}

}  // namespace vexa::test::busy

#endif
