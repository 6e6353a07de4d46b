/* A patch that goes through the flash phase: its files with a checksum list made by patchtool
 * and a recording boot-loader script. */
#ifndef VEXA_FLASH_PATCH_H
#define VEXA_FLASH_PATCH_H

#include <string>

#include "vexa_sandbox.h"

namespace vexa::test {

/* Lays the patch out at dir; returns its updater. */
inline std::string WriteFlashPatch(vexa::sandbox::Sandbox &sb, const std::string &dir,
                                   const vexa::sandbox::Files &files)
{
    vexa::sandbox::PatchFolder p;
    p.files = files;
    p.standins = {"uboot_do_upd.sh"};
    p.checksum = true;
    return sb.WritePatch(dir, p);
}

}  // namespace vexa::test

#endif
