/* The holder's parts that build the appliance's disks: the work space, the disk images (made
 * from the scenario or copied from given ones) and the loop devices over them; and the scenario's
 * files as they are laid out on a folder. */
#ifndef VEXA_SANDBOX_HOLDER_DISKS_H
#define VEXA_SANDBOX_HOLDER_DISKS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "internal.h"

namespace vexa::sandbox::detail {

/* Where the appliance is built: image files, the root, and the /usr layer. */
struct WorkSpace {
    std::string ws, img, root, layer;
};

/* The appliance's disk images, built before any loop device is attached, in this order: the
 * factory and boot partitions, the system disk, the ext4 volumes (as the scenario lists them). */
using Images = std::vector<RecordedDisk>;

/* Owns a descriptor of the build. */
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    ~Fd()
    {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

/* The scenario's given images (disk name -> open host file), opened before the host's /tmp is
 * hidden, since a crash state's images may lie there. */
struct GivenImages : std::map<std::string, Fd> {
    GivenImages() = default;
    GivenImages(const GivenImages &) = delete;
    GivenImages &operator=(const GivenImages &) = delete;
};

using VolumeLoops = std::vector<std::pair<const Volume *, Loop>>;

/* The appliance's block devices. */
struct Devices {
    std::pair<Loop, Loop> boot;
    Loop disk;
    VolumeLoops volumes;
};

/* Opens every given image (before the host's /tmp is hidden: a crash state's may lie there). */
void OpenGivenImages(const Scenario &s, GivenImages *given);
/* Every given image names a disk of the appliance; throws otherwise. */
void CheckGivenNames(const GivenImages &given, const Images &images);
void MakeBootImages(const WorkSpace &w, const Scenario &s, const GivenImages &given, Images *images);
void MakeSystemDiskImage(const WorkSpace &w, const Scenario &s, const GivenImages &given, Images *images);
void MakeExt4VolumeImages(const WorkSpace &w, const Scenario &s, const GivenImages &given, Images *images);
Devices AttachImages(const Scenario &s, const Images &images, const std::string &served, std::vector<Loop> *loops);

/* The path in the merged /usr: "/bin/x" is "/usr/bin/x". */
std::string Normalise(const std::string &path);
/* Where a stand-in or a file lands: in the /usr layer or in the root. */
bool InUsrLayer(const std::string &path);
void PutFiles(const std::string &base, const Files &files);
/* Which volume (if any) holds the appliance path. */
const Volume *VolumeOf(const Scenario &s, const std::string &path, std::string *rel);
/* The scenario's folders and links that lie on volume V (all others when V is null). */
void PlaceFoldersAndLinks(const Scenario &s, const Volume *v, const std::string &base);

}  // namespace vexa::sandbox::detail

#endif
