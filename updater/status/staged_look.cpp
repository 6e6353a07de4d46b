/* LookAtStaged: the root archive and its companions that the next boot unpacks. */
#include <errno.h>

#include "fd_path.h"
#include "folder_look.h"
#include "looks.h"
#include "staged_names.h"
#include "vexa_checksum.h"

namespace {

constexpr const char *kArchives[] = {kStagedTar, kStagedTarGz};
constexpr const char *kCompanions[] = {kStagedPackages, kStagedIndexdb, kStagedHdpackImg};

}  // namespace

StagedLook LookAtStaged(const std::string &volume, std::vector<std::string> *notes)
{
    StagedLook look;
    vexa::UniqueFd folder = OpenFolder(volume.c_str());
    if (!folder) {
        if (errno != ENOENT) notes->push_back(volume + " is not a folder: not followed");
        return look;
    }
    for (const char *name : kArchives) {
        FileEntry e;
        if (!EntryAt(folder.get(), name, &e)) continue;
        if (e.type != "file") notes->push_back(volume + "/" + name + " is a " + e.type + ": not followed");
        if (!look.archive || look.archive->type != "file") look.archive = e;
    }
    for (const char *name : kCompanions) {
        FileEntry e;
        if (EntryAt(folder.get(), name, &e)) look.companions.push_back(e);
    }
    look.list = CheckList(vexa::FdPath(folder.get()).text, volume, notes);
    if (look.archive) {
        for (const std::string &name : look.list.verified) look.list_names_archive |= name == look.archive->name;
        for (const ListFailure &f : look.list.not_verified) look.list_names_archive |= f.name == look.archive->name;
    }
    return look;
}
