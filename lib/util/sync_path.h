/* Flushing what a later step or the next boot relies on, so that it survives a power cut and
 * not only the death of the process. */
#ifndef VEXA_SYNC_PATH_H
#define VEXA_SYNC_PATH_H

namespace vexa {

/* fsync of the file or folder at path (a link there is not followed). false with errno set
 * when it cannot be opened or flushed. */
[[nodiscard]] bool SyncPath(const char *path);

/* Flushes the whole file system that holds path (syncfs): every file written on it so far
 * reaches the disk. false with errno set when that fails. */
[[nodiscard]] bool SyncFileSystem(const char *path);

}  // namespace vexa

#endif
