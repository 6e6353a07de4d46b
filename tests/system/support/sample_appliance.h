/* The appliance the sandbox's own tests use: two kinds of volume, read-write and read-only,
 * files on both boot partitions, the kernel files, an enabled package. */
#ifndef VEXA_SAMPLE_APPLIANCE_H
#define VEXA_SAMPLE_APPLIANCE_H

#include "vexa_sandbox.h"

namespace vexa::test {

inline vexa::sandbox::Scenario SampleAppliance()
{
    using namespace vexa::sandbox;
    Scenario s;
    s.version = "majorversion=\"6\"\nminorversion=\"2\"\nbuildnumber=\"7321\"\n";
    s.vexainfo = "unique=\"vexa_x86_64_qa310p\"\nsupportraid=\"yes\"\n";
    s.volumes = {Volume{"/volume1", 64, false, false, {{"share/a.txt", "alpha"}}},
                 Volume{"/volume2", 16, true, true, {{"b.txt", "beta"}}},
                 Volume{"/volumeUSB1", 8, true, false, {{"c.txt", "gamma"}}},
                 Volume{"/volume3", 16, false, true, {}}};
    s.boot1 = {{"EFI/boot/grub.cfg", "menuentry"}};
    s.boot2 = {{"zImage", "kernel"}, {"rd.gz", "ramdisk"}};
    s.hw_version = "QA310+-j\n";
    s.bios_version = "V1.12\n";
    s.packages = {"IDrive"};
    return s;
}

}  // namespace vexa::test

#endif
