/* The root payload of a patch: its unpacked size and its archive "hda1.tgz". */
#ifndef PATCHTOOL_PAYLOAD_H
#define PATCHTOOL_PAYLOAD_H

#include <stdint.h>

#include <string>

/* Uncompressed bytes of each block of the archive, as xz's --block-size takes them. */
#define PATCHTOOL_XZ_BLOCK_SIZE "16MiB"

namespace patchtool {

/* KiB that the folder's tree takes once unpacked: each file rounded up to 4 KiB blocks,
 * 4 KiB per folder, hard links counted once, links not followed. Empty when fine. */
std::string PayloadKiB(const std::string &dir, uint64_t *kib);

/* Writes out (created, not replaced) as an xz-compressed tar of the folder's contents, in
 * blocks of PATCHTOOL_XZ_BLOCK_SIZE, made by "/usr/bin/tar" piped into "/usr/bin/xz", both run
 * by argument list. Empty when fine, else why not. */
std::string MakePayloadArchive(const std::string &dir, const std::string &out);

}  // namespace patchtool

#endif
