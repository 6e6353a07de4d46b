/* Whether anything is at a path (a link is followed). */
#ifndef UPDT_PATH_EXISTS_H
#define UPDT_PATH_EXISTS_H

#include <sys/stat.h>

inline bool UPDTPathExists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

#endif
