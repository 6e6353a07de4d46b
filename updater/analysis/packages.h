/* Installed and enabled packages looked up by a table of package directories. */
#ifndef UPDT_PACKAGES_H
#define UPDT_PACKAGES_H

#include <stddef.h>

#include "vlibc_list.h"

struct PackageRow {
    const char *dir;   /* below /var/packages */
    const char *shown; /* the name the user sees */
};

/* 1 when "/var/packages/<dir>/enabled" is a regular file. */
int PackageIsEnabled(const char *dir);

/* Appends each enabled row's item to *list, in table order: the shown name, or with as_item
 * the name as an HTML list item. A failed append is logged and the walk goes on. */
void PackageCollectEnabled(const PackageRow *rows, size_t count, bool as_item, StrList **list);

/* The HTML list item of one name, cut at 1023 characters; returns buf. */
const char *PackageListItem(const char *name, char *buf, size_t size);

#endif
