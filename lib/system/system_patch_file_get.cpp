/* VEXASystemPatchFileGet: the patch's own files, which the update copies as they are. */
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string_view>

#include "raii.h"
#include "vexa_boot.h"
#include "vlibc_error.h"

namespace {

/* The payloads that are staged or written elsewhere, and the list that is rebuilt for the copy. */
constexpr std::string_view kNotOwnFiles[] = {
    "hda1.tgz", "indexdb.txz", "vexahdpack_img.txz", "checksum.vexa", "RedBoot.msys",
};

bool IsOwnFile(std::string_view name)
{
    for (std::string_view excluded : kNotOwnFiles)
        if (name == excluded) return false;
    return true;
}

/* A regular file itself; a link is not followed, whatever it points to. */
bool IsRegular(DIR *dir, const struct dirent *ent)
{
    if (ent->d_type != DT_UNKNOWN) return ent->d_type == DT_REG;
    struct stat st;
    return fstatat(dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" int VEXASystemPatchFileGet(const char *dir, char (*names)[VEXA_PATCH_FILE_NAME_SIZE],
                                      size_t names_size, int *count)
{
    if (!dir || !names || names_size == 0 || !count) {
        VLOG_ERR("parameter cannot be NULL");
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *count = 0;
    vexa::UniqueDir d(opendir(dir));
    if (!d) {
        VLOG_ERR("failed to open %s directory", dir);
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -5;
    }
    while (const struct dirent *ent = readdir(d.get())) {
        if (!IsRegular(d.get(), ent) || !IsOwnFile(ent->d_name)) continue;
        /* The whole slot must lie inside names: a size that is not a multiple of the slot
         * leaves its last part unused. */
        const size_t end = (static_cast<size_t>(*count) + 1) * VEXA_PATCH_FILE_NAME_SIZE;
        if (end > names_size) {
            VLOG_ERR("not enough space for rgszPathInfo[][]");
            VLIBC_ERR_SET(ERR_BUF_TOO_SMALL);
            return -7;
        }
        /* A cut name would list a file that does not exist, and a skipped one would leave it
         * out of the copy: both refuse the listing like a full one. */
        const size_t len = strlen(ent->d_name);
        if (len >= VEXA_PATCH_FILE_NAME_SIZE) {
            VLOG_ERR("name too long for rgszPathInfo[][]: %s", ent->d_name);
            VLIBC_ERR_SET(ERR_BUF_TOO_SMALL);
            return -7;
        }
        char *slot = names[*count];
        memcpy(slot, ent->d_name, len);
        memset(slot + len, 0, VEXA_PATCH_FILE_NAME_SIZE - len);
        ++*count;
    }
    return 0;
}
