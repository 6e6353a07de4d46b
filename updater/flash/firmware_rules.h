/* What the BIOS upgrade does on a machine, decided from its model, its kernel release and its
 * running BIOS's version alone, so that any machine's answer can be asked for anywhere. */
#ifndef UPDT_FIRMWARE_RULES_H
#define UPDT_FIRMWARE_RULES_H

/* True for the model that takes a new BIOS only while its running one is old. The model
 * compares whole: a text that still ends in a line end is another model. */
bool FirmwareChecksBiosVersion(const char *model);
/* The running BIOS's version from the first line of its version file: the decimal number
 * that begins at the fourth character; 0 when the line is shorter. */
int FirmwareBiosVersion(const char *line);
/* True when a BIOS of that version needs no new image. */
bool FirmwareBiosIsCurrent(int version);
/* True when the patch's prebuilt module is to be installed: no module is installed, and
 * model and kernel release are the ones it was built for. */
bool FirmwareTakesPrebuiltModule(const char *model, const char *release, bool module_installed);

#endif
