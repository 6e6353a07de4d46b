/* The BIOS upgrade of the models that take one, with the patch's own flash tool. Relative
 * names are the patch folder's, the current directory. */
#ifndef UPDT_FIRMWARE_H
#define UPDT_FIRMWARE_H

/* 0 when there was nothing to do or the tool succeeded, -1 on any failure. */
int BiosUpgrade(void);

#endif
