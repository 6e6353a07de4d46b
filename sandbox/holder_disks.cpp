/* The appliance's disk images: built from the scenario as ext2 and ext4 images and a
 * partitioned system disk, or copied from given images, and the loop devices over them; and
 * the scenario's files, folders and links as they are laid out on a folder. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "holder_disks.h"

namespace vexa::sandbox::detail {
namespace {

/* Copies the given image of disk NAME to IMAGE; false when none is given. Its size: *SIZE. */
bool UseGiven(const GivenImages &given, const std::string &name, const std::string &image, uint64_t *size)
{
    auto it = given.find(name);
    if (it == given.end()) return false;
    struct stat st;
    Check(fstat(it->second.get(), &st) == 0, "stat image " + name);
    const Fd out(open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Check(out.get() >= 0 && CopySparse(it->second.get(), 0, static_cast<uint64_t>(st.st_size), out.get()),
          "copy image " + name);
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

/* Writes the scenario's DOS partition table on the disk image with the host's sfdisk. */
void WritePartitionTable(const std::string &disk_image, const Disk &disk)
{
    std::string table = "label: dos\n";
    for (const auto &p : disk.partitions) {
        char line[128];
        if (p.sectors)
            snprintf(line, sizeof line, "start=%llu, size=%llu, type=%x\n", (unsigned long long)p.start,
                     (unsigned long long)p.sectors, p.type);
        else
            snprintf(line, sizeof line, "start=%llu, type=%x\n", (unsigned long long)p.start, p.type);
        table += line;
    }
    std::string out;
    if (Execute({"/usr/sbin/sfdisk", "-q", "--no-reread", "--no-tell-kernel", disk_image}, table, &out) != 0) {
        errno = 0;
        Fail("sfdisk: " + out);
    }
}

/* The size of the ext4 system root in partition 1: no larger than the partition. */
uint64_t DiskRootKib(const Scenario &s)
{
    const Partition &p1 = s.disk.partitions[0];
    uint64_t kib = s.disk.root_fs_mib << 10;
    uint64_t avail = (p1.sectors ? p1.sectors : ((s.disk.size_mib << 11) - p1.start)) / 2;
    return kib > avail ? avail : kib;
}

void MakeDiskRoot(const WorkSpace &w, const Scenario &s, const std::string &disk_image)
{
    const Partition &p1 = s.disk.partitions[0];
    const uint64_t kib = DiskRootKib(s);
    std::string stage = w.ws + "/stage/disk";
    MakeDirs(stage);
    if (s.disk.copy_running_etc) {
        if (s.version) PutFile(stage + "/etc.defaults/VERSION", *s.version);
        if (s.vexainfo) PutFile(stage + "/etc.defaults/vexainfo.conf", *s.vexainfo);
    }
    PutFiles(stage, s.disk.files);
    MakeExt("ext4", disk_image, stage, kib, p1.start * 512);
}

/* A volume's disk name: its mount path without slashes, joined by '-' ("/var/log": "var-log"). */
std::string VolumeDiskName(const std::string &path)
{
    std::string name;
    for (char c : path) {
        if (c != '/') name += c;
        else if (!name.empty() && name.back() != '-') name += '-';
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    return name;
}


}  // namespace

/* Where a stand-in or a file lands: in the /usr layer or in the root. */
std::string Normalise(const std::string &path)
{
    for (const char *top : {"/bin/", "/sbin/", "/lib/", "/lib64/"})
        if (path.rfind(top, 0) == 0) return "/usr" + path;
    return path;
}

bool InUsrLayer(const std::string &path)
{
    return path.rfind("/usr/", 0) == 0 && path.rfind("/usr/vexa/", 0) != 0 &&
           path.rfind("/usr/lib/modules/", 0) != 0;
}

void PutFiles(const std::string &base, const Files &files)
{
    for (const auto &[name, file] : files) {
        std::string rel = name;
        while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
        PutFile(base + "/" + rel, file.content, file.mode);
    }
}

/* Which volume (if any) holds the appliance path. */
const Volume *VolumeOf(const Scenario &s, const std::string &path, std::string *rel)
{
    for (const auto &v : s.volumes) {
        if (path.size() > v.path.size() && path.rfind(v.path, 0) == 0 && path[v.path.size()] == '/') {
            *rel = path.substr(v.path.size() + 1);
            return &v;
        }
    }
    return nullptr;
}

/* The scenario's folders and links that lie on volume V (all others when V is null), placed
 * below BASE (the volume's content root, or the appliance root). */
void PlaceFoldersAndLinks(const Scenario &s, const Volume *v, const std::string &base)
{
    for (const auto &d : s.dirs) {
        std::string path = Normalise(d), rel;
        if (VolumeOf(s, path, &rel) == v) MakeDirs(base + "/" + (v ? rel : path.substr(1)));
    }
    for (const auto &[link, target] : s.links) {
        std::string path = Normalise(link), rel;
        if (VolumeOf(s, path, &rel) != v) continue;
        std::string at = base + "/" + (v ? rel : path.substr(1));
        MakeDirs(at.substr(0, at.rfind('/')));
        Check(symlink(target.c_str(), at.c_str()) == 0, "symlink " + link);
    }
}

void OpenGivenImages(const Scenario &s, GivenImages *given)
{
    for (const auto &[name, path] : s.images) {
        Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        Check(fd.get() >= 0, "image " + name + " = " + path);
        given->emplace(name, std::move(fd));
    }
}

/* Every given image names a disk of the appliance. */
void CheckGivenNames(const GivenImages &given, const Images &images)
{
    for (const auto &entry : given) {
        const std::string &name = entry.first;
        if (std::any_of(images.begin(), images.end(), [&](const RecordedDisk &d) { return d.name == name; }))
            continue;
        std::string why = "image ";
        why += name;
        why += ": the appliance has no such disk (boot1, boot2, disk or an ext4 volume)";
        errno = 0;
        Fail(why);
    }
}

/* The factory and boot partitions, as ext2 images. */
void MakeBootImages(const WorkSpace &w, const Scenario &s, const GivenImages &given, Images *images)
{
    for (int n : {1, 2}) {
        std::string name = "boot" + std::to_string(n);
        std::string image = w.img + "-" + name + ".img";
        uint64_t size = s.boot_mib << 20;
        if (!UseGiven(given, name, image, &size)) {
            std::string stage = w.ws + "/stage/" + name;
            MakeDirs(stage);
            PutFiles(stage, n == 1 ? s.boot1 : s.boot2);
            Sparse(image, s.boot_mib);
            MakeExt("ext2", image, stage, s.boot_mib << 10, 0);
        }
        images->push_back({name, image, size, "ext2", 0, size, "/dev/vexa" + name});
    }
}

/* System disk with a real partition table; partition 1 holds an ext4 system root. */
void MakeSystemDiskImage(const WorkSpace &w, const Scenario &s, const GivenImages &given, Images *images)
{
    const std::string disk_image = w.img + "-disk.img";
    uint64_t size = s.disk.size_mib << 20;
    const bool made = !UseGiven(given, "disk", disk_image, &size);
    if (made) {
        Sparse(disk_image, s.disk.size_mib);
        WritePartitionTable(disk_image, s.disk);
    }
    if (s.disk.root_fs && !s.disk.partitions.empty()) {
        if (made) MakeDiskRoot(w, s, disk_image);
        images->push_back({"disk", disk_image, size, "ext4", s.disk.partitions[0].start * 512, DiskRootKib(s) << 10,
                           "/dev/md0"});
    } else {
        images->push_back({"disk", disk_image, size, "none", 0, size, "/dev/sda"});
    }
}

/* ext4 data volumes, filled while still images. */
void MakeExt4VolumeImages(const WorkSpace &w, const Scenario &s, const GivenImages &given, Images *images)
{
    for (const auto &v : s.volumes) {
        if (!v.ext4) continue;
        std::string name = VolumeDiskName(v.path);
        std::string image = w.img + "-" + name + ".img";
        uint64_t size = v.size_mib << 20;
        if (!UseGiven(given, name, image, &size)) {
            std::string stage = w.ws + "/stage/" + name;
            MakeDirs(stage);
            PutFiles(stage, v.files);
            for (const auto &[path, file] : s.files) {
                std::string rel;
                if (VolumeOf(s, path, &rel) == &v) PutFile(stage + "/" + rel, file.content, file.mode);
            }
            PlaceFoldersAndLinks(s, &v, stage);
            Sparse(image, v.size_mib);
            MakeExt("ext4", image, stage, v.size_mib << 10, 0);
        }
        images->push_back({name, image, size, "ext4", 0, size, v.path});
    }
}


/* Loop devices over the images, or over the same files as the recorder serves them in SERVED. */
Devices AttachImages(const Scenario &s, const Images &images, const std::string &served, std::vector<Loop> *loops)
{
    auto attach = [&](size_t i, bool partscan) {
        const std::string &image = images[i].image;
        loops->push_back(AttachLoop(served.empty() ? image : served + "/" + BaseName(image), partscan));
        return loops->back();
    };
    Devices d;
    d.boot = {attach(0, false), attach(1, false)};
    d.disk = attach(2, true);
    AddPartitions(d.disk, images[2].image);
    size_t i = 3;
    for (const auto &v : s.volumes)
        if (v.ext4) d.volumes.emplace_back(&v, attach(i++, false));
    return d;
}

}  // namespace vexa::sandbox::detail
