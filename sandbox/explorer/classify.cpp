/* Classifying the disks of a crash state. */
#include "classify.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "vexa_checksum.h"

namespace crashstates {

namespace {

/* The images an update replaces on the boot partition, and their labels in the backup. */
constexpr const char *kImages[][2] = {
    {"zImage", "zImage"}, {"rd.gz", "rd.gz"}, {"vender", "vendor"}, {"grub_cksum.vexa", "grub_cksum.vexa"}};
// LookAtProgress joins this name to the mount root of the disk in the tmp role, so it holds no
// folder.
constexpr char kProgressName[] = "update.progress";  // in "/tmp"
constexpr char kLogName[] = "vexaupdate.log";        // in "/var/log"
// LookAtLog looks for kLogDone only after the last kLogStart, so a success line left by an earlier
// run in the same log does not count for this one.
constexpr char kLogStart[] = "Start of the update...";
constexpr char kLogDone[] = "Congratulations!! The update has been completed!!";

// At least four uppercase hex digits after "0x", e.g. 26 -> "0x001A"; a negative code goes through
// unsigned, so -1 -> "0xFFFFFFFF", which still fits buf.
std::string Hex(int code)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(code));
    return buf;
}

// Any lstat failure other than ENOENT (EACCES, say) counts as existing, and a dangling link exists
// because lstat does not follow it.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

/* A path in the appliance relative to the root of the disk mounted at where. */
std::string InDisk(const std::string &where, const std::string &path)
{
    // Expects path to begin with where, as LongestPrefix chooses it: where "/volume1", path
    // "/volume1/patch" -> "patch"; where "/" drops only the leading slash; path "/volume1" itself
    // -> "", the min keeping substr in range.
    return where == "/" ? path.substr(1) : path.substr(std::min(where.size() + 1, path.size()));
}

}  // namespace

/* "P:40:      " -> "P:40": the letter and the number; "?" for anything else (a record whose
 * bytes did not all reach the disk). */
std::string ProgressLabel(const std::string &text)
{
    // The size check of at least 4 below keeps text[2] in range before it is read; trace "P:-3:x":
    // i=2, '-' moves i to 3, digits stop at 4, text[4] is ':', so "P:-3".
    size_t i = 0;
    auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (text.size() < 4 || text[0] < 'A' || text[0] > 'Z' || text[1] != ':') return "?";
    i = 2;
    if (text[i] == '-') ++i;
    // A record cut off after its number ("P:40") has no colon at i and gives "?".
    if (!digits() || i >= text.size() || text[i] != ':') return "?";
    return text.substr(0, i);
}

// Each Name returns "?" for a value outside the listed enumerators, e.g. one cast from an integer.
const char *Name(Boot2 c)
{
    switch (c) {
    case Boot2::kOld: return "old";
    case Boot2::kNew: return "new";
    case Boot2::kFallback: return "fallback";
    case Boot2::kMix: return "mix";
    case Boot2::kUnrepairable: return "unrepairable";
    }
    return "?";
}

const char *Name(Backup c)
{
    switch (c) {
    case Backup::kAbsent: return "absent";
    case Backup::kComplete: return "complete";
    case Backup::kIncomplete: return "incomplete";
    case Backup::kUnrepairable: return "unrepairable";
    case Backup::kUnknown: return "unknown";
    }
    return "?";
}

const char *Name(Staged c)
{
    switch (c) {
    case Staged::kNone: return "none";
    case Staged::kWhole: return "whole";
    case Staged::kOrphan: return "orphan";
    case Staged::kPartial: return "partial";
    case Staged::kUnrepairable: return "unrepairable";
    case Staged::kUnknown: return "unknown";
    }
    return "?";
}

const char *Name(Success c)
{
    switch (c) {
    case Success::kYes: return "yes";
    case Success::kNo: return "no";
    case Success::kUnknown: return "unknown";
    }
    return "?";
}

const char *Name(Fsck f)
{
    switch (f) {
    case Fsck::kNone: return "-";
    case Fsck::kClean: return "clean";
    case Fsck::kRepaired: return "repaired";
    case Fsck::kUnrepairable: return "unrepairable";
    }
    return "?";
}

// The boot partition is matched by its mount point first and by the disk name "boot2" only when no
// disk is recorded there.
bool Roles::Find(const Recording &rec, const std::string &patch_path, std::string *error)
{
    boot2 = rec.FindWhere("/dev/vexaboot2");
    if (boot2 < 0) boot2 = rec.FindDisk("boot2");
    patch = rec.LongestPrefix(patch_path);
    // The update goes to "/volume1" unless the updater was told another volume; without a
    // recorded "/volume1" the patch's own volume is taken for it.
    volume = rec.FindWhere("/volume1");
    if (volume < 0) volume = patch;
    tmp = rec.FindWhere("/tmp");
    log = rec.FindWhere("/var/log");
    if (boot2 < 0 || !rec.disks()[boot2].HasFs()) {
        *error = "no boot partition (/dev/vexaboot2) with a file system in the recording";
        return false;
    }
    if (patch < 0 || !rec.disks()[patch].HasFs()) {
        *error = "the patch folder " + patch_path + " lies on no recorded disk with a file system";
        return false;
    }
    patch_dir = InDisk(rec.disks()[patch].where, patch_path);
    // The optional roles are dropped to -1 rather than failing, so Look never tries to mount a
    // disk without a file system for them.
    for (int *role : {&volume, &tmp, &log})
        if (*role >= 0 && !rec.disks()[*role].HasFs()) *role = -1;
    return true;
}

Inspector::Inspector(const Recording &rec, ImageBuilder &builder, Roles roles, std::string work_dir)
    : rec_(rec), builder_(builder), roles_(std::move(roles)), work_dir_(std::move(work_dir))
{
}

// Every call builds into the same state.img and mounts on the same mnt folder, so only one disk is
// examined at a time; the guard unlinks the image on every return or throw after it was built.
void Inspector::Examine(uint32_t disk, const std::vector<uint32_t> &kept, bool mount,
                        const std::function<void(const std::string &)> &fn, DiskLook *look, bool even_unrepairable)
{
    const RecDisk &d = rec_.disks()[disk];
    if (!d.HasFs()) return;
    const std::string image = work_dir_ + "/state.img";
    const std::string dir = work_dir_ + "/mnt";
    std::string error;
    if (!builder_.BuildFs(disk, kept, image, &error)) throw std::runtime_error(error);
    vexa::ScopeGuard remove([&] { unlink(image.c_str()); });
    look->fsck = RunFsck(image);
    // Only a non-clean e2fsck leaves its code and output in the notes.
    if (look->fsck.outcome != Fsck::kClean) look->notes += d.name + ": e2fsck " + std::to_string(look->fsck.code) +
                                                           ": " + look->fsck.output;
    // Look sets even_unrepairable for the boot partition alone, so boot2_read can still be read
    // where e2fsck gave up.
    if (!mount || (look->fsck.outcome == Fsck::kUnrepairable && !even_unrepairable)) return;
    // EEXIST is accepted because the mount folder is reused from call to call.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error(dir + ": cannot make it");
    ReadOnlyMount m;
    // A failed mount is recorded rather than thrown; Look then marks the disk's classifications
    // unrepairable.
    if (!m.Mount(image, dir, d.fstype, &error)) {
        look->mount_failed = true;
        look->notes += d.name + ": " + error + "\n";
        return;
    }
    fn(dir);
}

// Must run before AddPatchSet and the classifiers: it fills files_, labels_, old_ and new_ so that
// index i names the same image in each.
bool Inspector::LoadImageSet(std::string *error)
{
    std::vector<std::string> names;
    for (const auto &image : kImages) names.push_back(image[0]);
    std::string notes;
    // "." makes each path root + "/./" + name, the top of the boot partition.
    old_ = ReadPatch(static_cast<uint32_t>(roles_.boot2), ".", names, &notes);
    // ReadPatch gives an empty vector when fn never ran (the mount failed, or e2fsck found the
    // base unrepairable), so the notes hold the reason.
    if (old_.empty()) {
        *error = "the boot partition's base cannot be mounted: " + notes;
        return false;
    }
    std::vector<FileRead> patch = ReadPatch(static_cast<uint32_t>(roles_.patch), roles_.patch_dir, names, &notes);
    if (patch.empty()) {
        *error = "the patch's disk cannot be mounted: " + notes;
        return false;
    }
    std::vector<FileRead> old_set;
    // Images the patch lacks are left out of the set; e.g. a patch holding only zImage and rd.gz
    // gives files_ {zImage, rd.gz} and the boot partition's two matching old images.
    for (size_t i = 0; i < patch.size(); ++i) {
        if (patch[i].kind == FileRead::kUnreadable) {
            *error = std::string("the patch's ") + kImages[i][0] + " cannot be read";
            return false;
        }
        if (patch[i].kind != FileRead::kRead) continue;
        files_.push_back(kImages[i][0]);
        labels_.push_back(kImages[i][1]);
        new_.push_back(std::move(patch[i]));
        old_set.push_back(std::move(old_[i]));
    }
    // old_ is filtered in step with new_, so an old image may still be absent where the boot
    // partition lacked it.
    old_ = std::move(old_set);
    if (files_.empty()) {
        *error = "the patch folder holds none of zImage, rd.gz, vender, grub_cksum.vexa";
        return false;
    }
    return true;
}

std::vector<FileRead> Inspector::ReadPatch(uint32_t disk, const std::string &dir, const std::vector<std::string> &names,
                                           std::string *notes)
{
    std::vector<FileRead> images;
    DiskLook look;
    // kept is empty, so the disk is read as its base, before any recorded write.
    Examine(disk, {}, true,
            [&](const std::string &root) {
                for (const std::string &name : names) images.push_back(ReadFile(root + "/" + dir + "/" + name));
            },
            &look);
    *notes = look.notes;
    return images;
}

// Reads the names of files_, so a patch set from LoadImageSet must exist first; with files_ empty
// the result is empty and reported as a mount failure.
bool Inspector::AddPatchSet(const std::string &name, const std::string &patch_path, std::string *error)
{
    const int disk = rec_.LongestPrefix(patch_path);
    if (disk < 0 || !rec_.disks()[disk].HasFs()) {
        *error = "the patch folder " + patch_path + " lies on no recorded disk with a file system";
        return false;
    }
    std::string notes;
    std::vector<FileRead> images =
        ReadPatch(static_cast<uint32_t>(disk), InDisk(rec_.disks()[disk].where, patch_path), files_, &notes);
    if (images.empty()) {
        *error = "the disk of " + patch_path + " cannot be mounted: " + notes;
        return false;
    }
    // Unlike LoadImageSet, an absent image fails here: a later set must hold every image of the
    // set.
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i].kind != FileRead::kRead) {
            *error = patch_path + "/" + files_[i] + " cannot be read in the recording's base";
            return false;
        }
    later_.emplace_back(name, std::move(images));
    return true;
}

// A lstat that fails or finds no directory (a link to one included) leaves there false.
Held Inspector::HeldIn(const std::string &folder, bool labels) const
{
    Held held;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        held.images = Exists(folder) ? "not-a-folder" : "absent";
        return held;
    }
    held.there = true;
    // The order old, new, then later sets in AddPatchSet order decides which name is shown when an
    // image equals several sets.
    std::vector<std::pair<std::string, const std::vector<FileRead> *>> sets = {{"old", &old_}, {"new", &new_}};
    for (const auto &[name, images] : later_) sets.emplace_back(name, &images);
    std::vector<std::string> of;  // the sets each image so far belongs to
    for (size_t i = 0; i < files_.size(); ++i) {
        const FileRead now = ReadFile(folder + "/" + (labels ? labels_[i] : files_[i]));
        std::string is;
        std::vector<std::string> still;
        for (const auto &[name, images] : sets) {
            if (!(now == (*images)[i])) continue;
            if (is.empty()) is = name;
            // Only sets that matched every earlier image survive; e.g. zImage equal in old and new
            // but rd.gz only new: of goes {old,new} -> {new}, images "old,new", set "new".
            if (i == 0 || std::find(of.begin(), of.end(), name) != of.end()) still.push_back(name);
        }
        // "-" replaces any set name for an absent image.
        if (now.kind == FileRead::kAbsent) is = "-";
        else if (is.empty()) is = "?";
        of = std::move(still);
        held.images += (i ? "," : "") + is;
    }
    // The first surviving set in the order of sets wins when several match every image.
    if (!of.empty()) held.set = of.front();
    return held;
}

void Inspector::LookAtBoot2(const std::string &root, DiskLook *look) const
{
    // Both are set so that boot2_read keeps the reading after Look overwrites boot2 with
    // kUnrepairable.
    look->boot2 = look->boot2_read = ClassifyBoot2(root, &look->notes);
}

Boot2 Inspector::ClassifyBoot2(const std::string &root, std::string *notes) const
{
    // A failed list verification gives kFallback whatever the images are.
    const int verify = VEXAChecksumVerify(root.c_str(), 0);
    bool all_old = true, all_new = true;
    std::string differ;
    for (size_t i = 0; i < files_.size(); ++i) {
        const FileRead now = ReadFile(root + "/" + files_[i]);
        const bool is_old = now == old_[i], is_new = now == new_[i];
        all_old = all_old && is_old;
        all_new = all_new && is_new;
        if (!is_old && !is_new) differ += " " + files_[i];
    }
    if (verify != 0 || !differ.empty())
        *notes += "boot2: list " + (verify ? "fails " + Hex(verify) : std::string("verifies")) +
                  (differ.empty() ? "" : "; neither old nor new:" + differ) + "\n";
    // all_old is tested first, so an image equal in both sets counts for old; a set whose old and
    // new images are all equal is kOld.
    return verify != 0 ? Boot2::kFallback : all_old ? Boot2::kOld : all_new ? Boot2::kNew : Boot2::kMix;
}

void Inspector::LookAtVolume(const std::string &root, DiskLook *look) const
{
    // The backup is classified even where no list is staged; the staged archive is judged by the
    // list at the volume's root.
    look->backup = ClassifyBackup(root + "/" + kBackupFolder, &look->notes);
    if (!Exists(root + "/" + VEXA_CKSUM_LIST_NAME)) {
        look->staged = Staged::kNone;
    } else {
        const int verify = VEXAChecksumVerify(root.c_str(), 0);
        // VEXA_CKSUM_ERR_STAT is taken as the archive missing beside its list (kOrphan); any other
        // failure is kPartial.
        look->staged = verify == 0                        ? Staged::kWhole
                       : verify == VEXA_CKSUM_ERR_STAT ? Staged::kOrphan
                                                       : Staged::kPartial;
        if (verify != 0) look->notes += "staged: list fails " + Hex(verify) + "\n";
    }
}

Backup Inspector::ClassifyBackup(const std::string &folder, std::string *notes) const
{
    if (!Exists(folder)) return Backup::kAbsent;
    const int verify = VEXAChecksumVerify(folder.c_str(), 0);
    std::string wrong;
    // Only images the old set read are compared, each under its backup label; an image absent from
    // the old boot partition is not expected in the backup.
    for (size_t i = 0; i < files_.size(); ++i)
        if (old_[i].kind == FileRead::kRead && !(ReadFile(folder + "/" + labels_[i]) == old_[i]))
            wrong += " " + labels_[i];
    // kComplete needs both the list to verify and every compared image to equal the old one.
    if (verify == 0 && wrong.empty()) return Backup::kComplete;
    *notes += std::string("backup: list ") + (verify ? "fails " + Hex(verify) : "verifies") +
              (wrong.empty() ? "" : "; not the old image:" + wrong) + "\n";
    return Backup::kIncomplete;
}

void Inspector::LookAtProgress(const std::string &root, DiskLook *look) const
{
    const FileRead f = ReadFile(root + "/" + kProgressName);
    // An absent or unreadable record leaves progress at "-" and progress_success false.
    if (f.kind != FileRead::kRead) return;
    look->progress = ProgressLabel(f.content);
    // rfind(prefix, 0) == 0 is a starts-with test: a record beginning "R:0:" or "S:0:" counts as
    // success.
    look->progress_success = f.content.rfind("R:0:", 0) == 0 || f.content.rfind("S:0:", 0) == 0;
}

void Inspector::LookAtLog(const std::string &root, DiskLook *look) const
{
    const FileRead f = ReadFile(root + "/" + kLogName);
    if (f.kind != FileRead::kRead) return;
    const size_t start = f.content.rfind(kLogStart);
    // With no start line the whole log is searched.
    look->log_success = f.content.find(kLogDone, start == std::string::npos ? 0 : start) != std::string::npos;
}

const DiskLook &Inspector::Look(uint32_t disk, const DiskCut &cut)
{
    const RecDisk &d = rec_.disks()[disk];
    const std::vector<uint32_t> kept = KeptWrites(d, cut);
    // Writes outside the file system cannot change what the boot finds.
    Key key{disk, 0, 0xcbf29ce484222325ull, 0x9E3779B97F4A7C15ull};
    for (uint32_t number : kept) {
        if (!rec_.TouchesFs(number)) continue;
        ++key.count;
        key.h1 = (key.h1 ^ number) * 0x100000001b3ull;
        key.h2 = (key.h2 + number) * 0xBF58476D1CE4E5B9ull + (key.h2 >> 29);
    }
    // The reference handed out stays valid as the cache grows, since an unordered_map keeps
    // references to its elements across inserts.
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;

    DiskLook look;
    const int role = static_cast<int>(disk);
    // A disk with no role is only built and checked by e2fsck; one disk may hold several roles,
    // and each matching LookAt runs.
    const bool mount = role == roles_.boot2 || role == roles_.volume || role == roles_.tmp || role == roles_.log;
    Examine(disk, kept, mount,
            [&](const std::string &root) {
                if (role == roles_.boot2) LookAtBoot2(root, &look);
                if (role == roles_.volume) LookAtVolume(root, &look);
                if (role == roles_.tmp) LookAtProgress(root, &look);
                if (role == roles_.log) LookAtLog(root, &look);
            },
            &look, role == roles_.boot2);
    if (look.fsck.outcome == Fsck::kUnrepairable && role == roles_.boot2 && !look.mount_failed)
        look.notes += std::string("boot2: read as it lies: ") + Name(look.boot2_read) + "\n";
    // Any disk that e2fsck cannot repair or that fails to mount gets all three classifications
    // unrepairable, whatever its role; boot2_read keeps its reading.
    if (look.fsck.outcome == Fsck::kUnrepairable || look.mount_failed) {
        look.boot2 = Boot2::kUnrepairable;
        look.backup = Backup::kUnrepairable;
        look.staged = Staged::kUnrepairable;
    }
    return cache_.emplace(key, std::move(look)).first->second;
}

}  // namespace crashstates
