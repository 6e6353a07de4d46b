/* What this appliance model and its hardware can do. */
#ifndef VLIBC_CAPABILITY_H
#define VLIBC_CAPABILITY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Model capabilities from "/etc.defaults/vexainfo.conf"; anything unreadable is "no". */
int VLIBCInfoKeyIsYes(const char *key);
int VLIBCIsUSBStation(void);
int VLIBCSupportRaid(void);
int VLIBCConfSupportDualHead(void);
/* First line of "/proc/sys/kernel/vexa_hw_version", cut at "-j". 0 or -1; sets no code. */
int VLIBCHwVersionGet(char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
