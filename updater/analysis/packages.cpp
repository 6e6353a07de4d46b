/* Which of a table's packages are enabled, as names or as items for the report. */
#include "packages.h"

#include <stdio.h>

#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vexa_paths.h"

int PackageIsEnabled(const char *dir)
{
    char path[4096];
    // A null directory counts as not enabled, without any file lookup.
    if (!dir) return 0;
    // The row's directory fills the path format; snprintf cuts a result longer than 4095
    // characters.
    snprintf(path, sizeof(path), VEXA_PATH_PACKAGE_ENABLED, dir);
    return VLIBCFileIsRegular(path);
}

const char *PackageListItem(const char *name, char *buf, size_t size)
{
    snprintf(buf, size, "<li style=\"list-style-position: inside;\">%s</li>", name);
    return buf;
}

void PackageCollectEnabled(const PackageRow *rows, size_t count, bool as_item, StrList **list)
{
    for (size_t i = 0; i < count; ++i) {
        if (!PackageIsEnabled(rows[i].dir)) continue;
        char item[1024];
        // With as_item, the text is built in this iteration's buffer; otherwise the row's own
        // shown name goes to the list.
        const char *text = as_item ? PackageListItem(rows[i].shown, item, sizeof(item))
                                   : rows[i].shown;
        if (VLIBCListInsert(list, text) < 0) VLOG_ERR("Failed to append %s to list", text);
    }
}
