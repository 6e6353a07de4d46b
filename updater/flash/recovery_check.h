/* The recovery copy of a patch that an update leaves on the root partition. */
#ifndef UPDT_RECOVERY_CHECK_H
#define UPDT_RECOVERY_CHECK_H

/* Verifies recover_root + "/.vexa/patch" against its checksum list: 0, or -1 (logged). */
int UPDTCheckRecoverPatch(const char *recover_root);

#endif
