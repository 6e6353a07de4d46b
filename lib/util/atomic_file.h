/* Atomic replacement of a file that other processes read: the new content goes to a
 * temporary file "<path>.XXXXXX" in the same folder, is synced, gets its owner, group and
 * mode, and is renamed over path; then the folder is synced, so that the new file survives
 * a power loss. A reader sees the whole old file or the whole new one; on any failure before
 * the rename the old file is untouched and the temporary file is removed.
 *
 *     vexa::AtomicFileAttrs attrs;
 *     attrs.mode = 0644;
 *     uint32_t code = vexa::AtomicFileReplace(path, attrs, [&](FILE *out) {
 *         return fputs(text, out) != EOF;
 *     });
 *     if (code) { VLIBC_ERR_SET(code); return -1; }
 *
 * The writer may also write through fileno(out) when it writes nothing to the stream.
 */
#ifndef VEXA_ATOMIC_FILE_H
#define VEXA_ATOMIC_FILE_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <functional>

namespace vexa {

/* Owner and mode of the new file. With neither field set it gets what a file newly made
 * by this process gets: the process's owner and 0666 less the umask. */
struct AtomicFileAttrs {
    /* copy owner, group and permission bits (07777); but when the folder is world-writable
     * and like belongs to another user, without set-user-ID and set-group-ID */
    const struct stat *like = nullptr;
    int mode = -1;                     /* else, when not negative: exactly these bits */
};

/* Returns 0, or the code of the step that failed: ERR_OPEN_FAILED (folder or temporary
 * file), ERR_WRITE_FAILED (the writer returned false, or flush, sync, owner, mode or close
 * failed, or the folder could not be synced after the rename: the new file is then in place
 * but may not survive a power loss), ERR_RENAME_FAILED. Sets no last-error record: the
 * caller sets it at its site. */
uint32_t AtomicFileReplace(const char *path, const AtomicFileAttrs &attrs,
                           const std::function<bool(FILE *out)> &write);

}  // namespace vexa

#endif
