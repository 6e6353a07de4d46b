/* A folder's entries and its checksum list, looked at without following any link. */
#ifndef UPDT_STATUS_FOLDER_LOOK_H
#define UPDT_STATUS_FOLDER_LOOK_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "raii.h"
#include "status_model.h"

/* The kind of an entry as its own status gives it. */
const char *EntryType(const struct stat &st);

/* Opens the folder path, refusing a link at its name or anything that is no folder; errno
 * tells why (ENOENT absent, ELOOP or ENOTDIR something else). */
vexa::UniqueFd OpenFolder(const char *path);

/* The entries of the open folder (not "." and ".."), sorted by name; notes gets a line for
 * each name that needs escaping to be shown. */
std::vector<FileEntry> ListFolder(int fd, const std::string &shown, std::vector<std::string> *notes);

/* The status of name in the open folder (never following a link); false when it is absent. */
bool EntryAt(int fd, const char *name, FileEntry *entry);

/* The folder at path checked against its "checksum.vexa", line by line; listed names that
 * would lead out of the folder are refused and noted. */
ListCheck CheckList(const std::string &path, const std::string &shown, std::vector<std::string> *notes);

#endif
