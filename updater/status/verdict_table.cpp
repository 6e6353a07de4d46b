/* The verdict table: every stage letter and code the updater ends with, in words. */
#include "verdict_table.h"

#include "update_codes.h"

namespace {

// The array has static storage, so every pointer VerdictFind and VerdictFindCode return stays
// valid for the program's life. Each letter and code pair should appear once: VerdictFind returns
// the first match, so a later duplicate would never be found. One code can sit under several
// letters. UPDT_ERR_RETURN_DIR does so five times, and UPDT_ERR_BOOT_DEVICE under both analysis
// and boot device. The two done letters carry the same words and advice, so either one the updater
// writes is described alike.
constexpr VerdictEntry kTable[] = {
    {UPDT_STAGE_DONE, UPDT_OK, "the update succeeded",
     "nothing to do; the staged system is unpacked at the next boot"},
    {UPDT_STAGE_DONE_S, UPDT_OK, "the update succeeded",
     "nothing to do; the staged system is unpacked at the next boot"},
    {UPDT_STAGE_DONE, UPDT_ERR_RETURN_DIR,
     "the update was applied but the updater could not return to the folder it was started from",
     "the new boot images and the staged system are in place; restart the appliance when convenient"},
    {UPDT_STAGE_DONE_S, UPDT_ERR_RETURN_DIR,
     "the update was applied but the updater could not return to the folder it was started from",
     "the new boot images and the staged system are in place; restart the appliance when convenient"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_SAVE_DIR,
     "the updater could not open the folder it was started from; nothing was changed",
     "start the update again from an existing folder"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_RETURN_DIR,
     "the run was refused and the updater could not return to the folder it was started from",
     "nothing was changed; start the update again from an existing folder"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_PATCH_DIR,
     "the patch folder could not be entered; nothing was changed",
     "unpack the patch again and apply it"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_MOUNT_ROOT,
     "the system partition could not be mounted for the check; nothing was changed",
     "check the system disk, then apply the update again"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_SYS_VERSION,
     "the running system's version record is unreadable; nothing was changed",
     "the appliance's /etc.defaults/VERSION is damaged: contact support"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_PATCH_VERSION,
     "the patch's version record is unreadable or invalid; nothing was changed",
     "download the patch again"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_SYS_UNIQUE,
     "the running system's model identifier is unreadable; nothing was changed",
     "the appliance's version record is damaged: contact support"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_PATCH_UNIQUE,
     "the patch's model identifier is unreadable; nothing was changed",
     "download the patch again"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_NOT_NEWER,
     "the patch is not newer than the running system; nothing was changed",
     "nothing to do, or apply a newer patch"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_MODEL,
     "the patch is meant for another model; nothing was changed",
     "download the patch made for this model"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_TOO_OLD,
     "the running system is too old for this patch, or memory ran out; nothing was changed",
     "install the release the message names first; if the versions are right, restart and apply again"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_NO_SPACE,
     "the system partition or a data volume has too little room; nothing was changed",
     "free the room the message names, then apply the update again"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_INTERMEDIATE,
     "an intermediate release is needed first, or enabled packages block the upgrade; nothing was changed",
     "read the message: install the intermediate release or disable the packages it names"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_BOOT_DEVICE,
     "the command line was refused, or the boot partition could not be opened or repaired before anything was written",
     "nothing was written; look at the boot partition below and the system log, then apply the update again"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_CCC_PREPARE_2,
     "the cluster's prepare tool refused the upgrade (answer 2); nothing was changed",
     "bring the virtual machine cluster into a state that allows the upgrade, then apply again"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_CCC_FAILED,
     "the cluster compatibility check failed or could not run; nothing was changed",
     "check the virtualization package and its tools, then apply again"},
    {UPDT_STAGE_ANALYSIS, UPDT_ERR_CCC_PREPARE_3,
     "the cluster's prepare tool refused the upgrade (answer 3); nothing was changed",
     "upgrade the other hosts of the cluster as the cluster tools say, then apply again"},
    {UPDT_STAGE_BOOT, UPDT_ERR_RETURN_DIR,
     "the boot device step failed and the updater could not return to the folder it was started from",
     "look at the boot partition below; apply the update again"},
    {UPDT_STAGE_BOOT, UPDT_ERR_BACKUP,
     "the boot images could not be backed up; nothing was written to the boot partition",
     "free room on the update volume, then apply the update again"},
    {UPDT_STAGE_BOOT, UPDT_ERR_INSTALL,
     "the new boot images could not be installed; the old ones were put back",
     "apply the update again; if it fails the same way, check the boot device"},
    {UPDT_STAGE_BOOT, UPDT_ERR_BOOT_INIT,
     "the boot-loader script could not be run, or the patch lacks a boot image it must hold",
     "download the patch again and apply it"},
    {UPDT_STAGE_BOOT, UPDT_ERR_BOOT_DEVICE,
     "the boot device failed: it could not be opened, the new images did not verify after five tries, or the factory partition or firmware update failed; the old images were put back where that was possible",
     "look at the boot partition below; apply the update again, and if it fails the same way, check the boot device"},
    {UPDT_STAGE_STAGING, UPDT_ERR_RETURN_DIR,
     "the staging step failed and the updater could not return to the folder it was started from",
     "look at the boot partition and the staged files below; apply the update again"},
    {UPDT_STAGE_STAGING, UPDT_ERR_STAGING,
     "the new root file system could not be staged on the update volume; the boot images were rolled back and the staged files removed",
     "check the room and the health of the update volume, then apply the update again"},
    {UPDT_STAGE_STAGING, UPDT_ERR_RECOVERY_COPY,
     "the recovery copy of the patch could not be made on a dual-head system; the boot images were rolled back",
     "check the room on the system partition, then apply the update again"},
};

}  // namespace

// The span's size follows the initializer, so an entry added to kTable is walked with no other
// change.
std::span<const VerdictEntry> VerdictTable() { return kTable; }

const VerdictEntry *VerdictFind(char letter, int code)
{
    // A plain scan in table order; the table is small and is searched once per record read.
    for (const VerdictEntry &e : kTable)
        if (e.letter == letter && e.code == code) return &e;
    // An unknown pair, such as the boot-device letter with UPDT_ERR_NOT_NEWER, which only analysis
    // writes, gives null, and the caller must word it itself.
    return nullptr;
}

std::vector<const VerdictEntry *> VerdictFindCode(int code)
{
    // Matches keep table order and ignore the letter. UPDT_ERR_RETURN_DIR yields five entries
    // (done, done S, analysis, boot device, staging), UPDT_OK yields two, and a code absent from
    // the table yields an empty vector. When several entries come back, the code alone does not
    // say which stage ended.
    std::vector<const VerdictEntry *> found;
    for (const VerdictEntry &e : kTable)
        if (e.code == code) found.push_back(&e);
    return found;
}

const char *StageWords(char letter)
{
    // The case labels are the letters from update_codes.h; a switch with two equal labels does not
    // compile, so those five letters are distinct.
    switch (letter) {
    case UPDT_STAGE_ANALYSIS: return "analysis";
    case UPDT_STAGE_BOOT: return "boot device";
    case UPDT_STAGE_STAGING: return "staging";
    case UPDT_STAGE_DONE:
    // Both done letters share the word "done"; StageLabel keeps them apart by adding the letter.
    case UPDT_STAGE_DONE_S: return "done";
    default: return nullptr;
    }
}

std::string StageLabel(char letter)
{
    const char *words = StageWords(letter);
    // The char is appended as one character. The boot letter gives "boot device (" followed by
    // that letter and ")", and a letter with no words, such as X, gives "stage X".
    return words ? std::string(words) + " (" + letter + ")" : std::string("stage ") + letter;
}
