/* The factory partition: the GRUB configuration brought up to date, and the special copy of
 * the kernel, ramdisk and GRUB configuration that a group update may ask for. Relative names
 * are the patch folder's, the current directory. */
#ifndef UPDT_FACTORY_H
#define UPDT_FACTORY_H

/* Up to five attempts of FactoryGrubUpdate: 0 when one succeeded, else -1. */
int FactoryUpdate(void);
/* One attempt: 0 (updated, nothing to do, or not determinable) or -1. */
int FactoryGrubUpdate(void);
/* Copies "rd.gz", "zImage" and "grub.conf" onto the factory partition, up to five attempts.
 * 0 or -1. */
int FactorySpecialUpdate(void);
/* Checks the mounted factory partition against its checksum lists: bit 0 the folder
 * "EFI/boot/", a value of 2 or more also its root. 0 or -1. */
int VEXAFactoryVerifyPatch(int flags);

#endif
