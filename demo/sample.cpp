/* The sample appliance and the sample patch the demo applies to it. */
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <random>

#include "demo.h"

namespace vexa::demo {

using namespace vexa::sandbox;

namespace {

// Written into the appliance's vexainfo and its description, and given to patchtool build as
// unique=, so the patch names the same model the appliance reports.
const char kUnique[] = "vexa_x86_64_qa310p";
/* Where the patch's sources are laid out before patchtool assembles them; removed after. */
const char kSources[] = "/tmp/sample-patch-sources";
/* Enough root payload to watch it move, small enough to keep the demo quick. */
constexpr size_t kLibraryBytes = 3u << 20;

std::string VersionText(const char *build)
{
    // The appliance runs build 7321; the payload and the patch's version carry 7400.
    return std::string("majorversion=\"6\"\nminorversion=\"2\"\nproductversion=\"6.2\"\nbuildphase=\"2\"\n") +
           "buildnumber=\"" + build + "\"\n";
}

/* Bytes that do not compress, the same on every run. */
std::string SampleLibrary()
{
    // A fixed seed gives the same bytes on every run; each 64-bit draw fills eight bytes, lowest
    // byte first, and the inner bound stops at the end of the buffer.
    std::mt19937_64 gen(7400);
    std::string bytes(kLibraryBytes, '\0');
    for (size_t i = 0; i < bytes.size(); i += 8) {
        uint64_t v = gen();
        for (size_t k = 0; k < 8 && i + k < bytes.size(); ++k) bytes[i + k] = static_cast<char>(v >> (8 * k));
    }
    return bytes;
}

}  // namespace

const Tree &NewBootImages()
{
    // Built once on first call; ShowBootPartition checks the partition against these texts, and
    // MakeSamplePatch packs the same texts, so both read this one table.
    static const Tree images = {{"zImage", "vexa kernel 6.2-7400\n"},
                                {"rd.gz", "vexa ramdisk 6.2-7400\n"},
                                {"grub_cksum.vexa", "grub sums 6.2-7400\n"}};
    return images;
}

Setup MakeSetup(bool fail)
{
    Setup s;
    s.fail = fail;
    Scenario &sc = s.scenario;
    sc.version = VersionText("7321");
    sc.vexainfo = std::string("unique=\"") + kUnique + "\"\n";
    sc.hw_version = "QA310+";
    sc.boot1 = {{"EFI/boot/grub.cfg", "set default=0\n"}};
    // The booted set matches the 7321 system, so after a successful update every image differs
    // from its old text.
    sc.boot2 = {{"zImage", "vexa kernel 6.2-7321\n"},
                {"rd.gz", "vexa ramdisk 6.2-7321\n"},
                {"grub_cksum.vexa", "grub sums 6.2-7321\n"}};
    s.appliance = std::string("QA310+ (") + kUnique + ") running Orvix 6.2-7321";
    if (fail) {
        // The patch waits on a roomy volume; the update volume cannot take its root payload.
        sc.volumes = {Volume{"/volume1", 1, false, false, {}}, Volume{"/volume2", 64, false, false, {}}};
        s.patch_dir = "/volume2/upd@te";
    } else {
        sc.volumes = {Volume{"/volume1", 64, false, false, {}}};
        s.patch_dir = "/volume1/upd@te";
    }
    return s;
}

bool MakeSamplePatch(Sandbox &sb, const Setup &setup)
{
    // The boot partition's own list, as the factory wrote it: the set that boots is verified.
    RunResult listed = sb.Run({"/bin/sh", "-c",
                               "mkdir -p /.sandbox/prep && mount -t ext2 /dev/vexaboot2 /.sandbox/prep && "
                               "{ /.sandbox/bin/patchtool checksum /.sandbox/prep zImage rd.gz grub_cksum.vexa; "
                               "s=$?; umount /.sandbox/prep; rmdir /.sandbox/prep; exit $s; }"});
    if (listed.exit_status != 0) {
        PrintLines(listed.out + listed.err, "    ");
        printf("the boot partition's list could not be written\n");
        return false;
    }
    const std::string src = kSources;
    // Folders are made parents first, in the order listed.
    sb.MakeDir(src);
    sb.MakeDir(src + "/payload");
    for (const char *dir : {"/payload/etc", "/payload/etc.defaults", "/payload/usr", "/payload/usr/lib"})
        sb.MakeDir(src + dir);
    sb.WriteFile(src + "/payload/etc.defaults/VERSION", File(VersionText("7400")));
    sb.WriteFile(src + "/payload/etc/motd", File("Welcome to Orvix 6.2-7400\n"));
    sb.WriteFile(src + "/payload/usr/lib/libvexasample.so", File(SampleLibrary(), 0755));
    // The command grows in order: version keys, then "--image" with one name=path per boot image,
    // upd@te, then "--payload" and its folder.
    std::vector<std::string> cmd = {"/.sandbox/bin/patchtool", "build", setup.patch_dir, "--version",
                                    std::string("unique=") + kUnique, "majorversion=6", "minorversion=2",
                                    "productversion=6.2", "buildphase=2", "buildnumber=7400", "--image"};
    for (const auto &[name, text] : NewBootImages()) {
        sb.WriteFile(src + "/" + name, File(text));
        cmd.push_back(name + "=" + src + "/" + name);
    }
    // The updater binary is read from the demo's own bin folder in this process and written into
    // the appliance.
    std::ifstream updater(BinDir() + "/updater", std::ios::binary);
    if (!updater) {
        printf("no %s/updater: build it first\n", BinDir().c_str());
        return false;
    }
    // Copied with mode 0755 so it can run inside the appliance.
    sb.WriteFile(src + "/upd@te", File(std::string(std::istreambuf_iterator<char>(updater), {}), 0755));
    cmd.push_back("upd@te=" + src + "/upd@te");
    cmd.insert(cmd.end(), {"--payload", src + "/payload"});

    printf("$ patchtool build %s ...   (boot images, upd@te, root payload of %zu KiB)\n", setup.patch_dir.c_str(),
           kLibraryBytes >> 10);
    RunResult r = sb.Run(cmd);
    // The sources are removed whether or not the build succeeded, before its result is judged.
    sb.Run({"/bin/rm", "-rf", src});
    PrintLines(r.out + r.err, "    ");
    if (r.exit_status != 0) {
        printf("patchtool build failed (exit status %d)\n", r.exit_status);
        return false;
    }
    for (const std::string &name : sb.List(setup.patch_dir)) {
        const auto bytes = sb.ReadFile(setup.patch_dir + "/" + name);
        // An entry that cannot be read prints 0 bytes.
        printf("    %-16s %9zu bytes\n", name.c_str(), bytes ? bytes->size() : 0);
    }
    return true;
}

}  // namespace vexa::demo
