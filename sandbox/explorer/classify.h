/* What the next boot finds on each disk of a crash state: the boot images, the backup of the
 * old ones, the staged root archive's list, the success record. */
#ifndef CRASHSTATES_CLASSIFY_H
#define CRASHSTATES_CLASSIFY_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "image.h"
#include "inspect.h"
#include "recording.h"
#include "states.h"

namespace crashstates {

enum class Boot2 { kOld, kNew, kFallback, kMix, kUnrepairable };
enum class Backup { kAbsent, kComplete, kIncomplete, kUnrepairable, kUnknown };
/* kOrphan: a list whose archive is gone (a roll back removes the archive, not its list); the
 * next boot finds nothing to unpack. kPartial: a list beside an archive it does not vouch for. */
enum class Staged { kNone, kWhole, kOrphan, kPartial, kUnrepairable, kUnknown };
enum class Success { kYes, kNo, kUnknown };

const char *Name(Boot2 c);
const char *Name(Backup c);
const char *Name(Staged c);
const char *Name(Success c);
const char *Name(Fsck f);

/* The backup folder's name on the update volume. */
inline constexpr char kBackupFolder[] = "vexab@ckup";

/* "P:40:      " -> "P:40": the letter and the number of a progress record; "?" for anything
 * else (a record whose bytes did not all reach the disk). */
std::string ProgressLabel(const std::string &text);

/* Which recorded disk plays which part; -1 where none does. */
struct Roles {
    int boot2 = -1;   // "/dev/vexaboot2"
    int volume = -1;  // the update volume: the backup folder and the staged files
    int patch = -1;   // holds the patch folder
    int tmp = -1;     // "/tmp": the progress record
    int log = -1;     // "/var/log": the update log
    std::string patch_dir;  // the patch folder relative to its disk's root

    /* From the disks' WHERE and the patch folder; false with a message when the boot
     * partition or the patch's disk is not recorded. */
    bool Find(const Recording &rec, const std::string &patch_path, std::string *error);
};

/* A set of boot images as a folder holds it, against the sets the explorer knows. */
struct Held {
    bool there = false;  // the folder exists and could be read
    std::string set;     // the known set every image is ("old", "new", a later patch's); empty: not one set
    std::string images;  // each image's set in order, "old,new,-" ("-" absent, "?" no known set); or
                         // "absent", "not-a-folder"
};

/* One disk in one state, as the next boot finds it. Only the parts its roles ask for are set. */
struct DiskLook {
    FsckResult fsck;
    bool mount_failed = false;
    Boot2 boot2 = Boot2::kUnrepairable;
    /* The boot partition as a read-only mount shows it even where e2fsck -p stops: no boot
     * checks it, the boot loader reads the set as it lies. */
    Boot2 boot2_read = Boot2::kUnrepairable;
    Backup backup = Backup::kUnknown;
    Staged staged = Staged::kUnknown;
    std::string progress = "-";  // letter and number of the progress record
    bool progress_success = false;
    bool log_success = false;
    std::string notes;  // why, for --verbose
};

class Inspector {
public:
    Inspector(const Recording &rec, ImageBuilder &builder, Roles roles, std::string work_dir);

    /* Reads the old images from the boot partition's base and the new ones from the patch
     * folder in its disk's base. */
    bool LoadImageSet(std::string *error);
    const std::vector<std::string> &set() const { return files_; }
    /* A later run's set: the images of the patch at patch_path (in the appliance, on a recorded
     * disk's base), known as name from then on. */
    bool AddPatchSet(const std::string &name, const std::string &patch_path, std::string *error);

    /* The disk in the state; each distinct disk state is looked at once. Throws on an error of
     * the explorer itself (an image that cannot be built). */
    const DiskLook &Look(uint32_t disk, const DiskCut &cut);

    const Roles &roles() const { return roles_; }

    /* The boot images in a folder (a mounted partition, or a copy of its files) against the
     * old and new sets and the list there. */
    Boot2 ClassifyBoot2(const std::string &root, std::string *notes) const;
    /* A backup folder (absent, or holding the old set with its list). */
    Backup ClassifyBackup(const std::string &folder, std::string *notes) const;
    /* Which known set the images in folder are; a backup folder (labels) keeps them under
     * their labels. */
    Held HeldIn(const std::string &folder, bool labels) const;

private:
    struct Key {
        uint32_t disk;
        uint32_t count;
        uint64_t h1, h2;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const { return static_cast<size_t>(k.h1 ^ k.disk); }
    };

    /* Builds the disk holding kept, runs e2fsck and, when mount is set and e2fsck left it
     * usable (or even_unrepairable is set), mounts it and calls fn with the mount folder. */
    void Examine(uint32_t disk, const std::vector<uint32_t> &kept, bool mount,
                 const std::function<void(const std::string &)> &fn, DiskLook *look, bool even_unrepairable = false);
    void LookAtBoot2(const std::string &root, DiskLook *look) const;
    void LookAtVolume(const std::string &root, DiskLook *look) const;
    void LookAtProgress(const std::string &root, DiskLook *look) const;
    void LookAtLog(const std::string &root, DiskLook *look) const;
    /* The images named in the patch folder dir of the disk's base. */
    std::vector<FileRead> ReadPatch(uint32_t disk, const std::string &dir, const std::vector<std::string> &names,
                                    std::string *notes);

    const Recording &rec_;
    ImageBuilder &builder_;
    Roles roles_;
    std::string work_dir_;
    std::vector<std::string> files_, labels_;  // the set: file names and backup labels
    std::vector<FileRead> old_, new_;
    std::vector<std::pair<std::string, std::vector<FileRead>>> later_;  // later runs' sets, by name
    std::unordered_map<Key, DiskLook, KeyHash> cache_;
};

}  // namespace crashstates

#endif
