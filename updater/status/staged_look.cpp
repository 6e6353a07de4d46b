/* LookAtStaged: the root archive and its companions that the next boot unpacks. */
#include <fcntl.h>
#include <sys/stat.h>

#include "folder_look.h"
#include "looks.h"
#include "staged_names.h"
#include "vexa_checksum.h"

namespace {

// Both archive names are tried in this order. The loop below keeps the first one that is a regular
// file, so a regular tar wins over a regular gzipped tar.
constexpr const char *kArchives[] = {kStagedTar, kStagedTarGz};
constexpr const char *kCompanions[] = {kStagedPackages, kStagedIndexdb, kStagedHdpackImg};

}  // namespace

StagedLook LookAtStaged(int volume_root, const std::string &root_path, const std::string &volume,
                        std::vector<std::string> *notes)
{
    StagedLook look;
    look.volume = volume;
    for (const char *name : kArchives) {
        FileEntry e;
        if (!EntryAt(volume_root, name, &e)) continue;
        if (e.type != "file") notes->push_back(volume + "/" + name + " is a " + e.type + ": not followed");
        // An entry replaces the one kept only while the kept one is not a regular file. For
        // example, a link at the tar name with a regular file at the gzipped name ends with the
        // gzipped file, and the link is also noted.
        if (!look.archive || look.archive->type != "file") look.archive = e;
    }
    for (const char *name : kCompanions) {
        FileEntry e;
        if (EntryAt(volume_root, name, &e)) look.companions.push_back(e);
    }
    look.list = CheckList(root_path, volume, notes);
    struct stat st;
    // The stamp is the list's own, not that of a link to it. It stays 0 when there is no list.
    if (fstatat(volume_root, VEXA_CKSUM_LIST_NAME, &st, AT_SYMLINK_NOFOLLOW) == 0) look.list_time = st.st_mtime;
    if (look.archive) {
        // Only whether the list mentions the archive counts here, whether it vouches for it or
        // not.
        for (const std::string &name : look.list.verified) look.list_names_archive |= name == look.archive->name;
        for (const ListFailure &f : look.list.not_verified) look.list_names_archive |= f.name == look.archive->name;
    }
    return look;
}
