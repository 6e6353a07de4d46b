/* Small actions around an update that never change its verdict: each logs its own failure
 * and lets the run go on. */
#ifndef UPDT_POST_ACTIONS_H
#define UPDT_POST_ACTIONS_H

/* The installer sets up the disks itself: native command queuing goes off first, when the
 * system has the script for it. */
void UPDTDisableNcq(void);

/* Systems up to build 5873 keep a database that the new system reads only from a dump: dumps
 * it through a script written afresh in "/tmp" and removed again. Newer systems only lose a
 * script left by an earlier run. */
void UPDTDumpPgsql(void);

/* A failed update on build szBuild (7135) leaves "orvix-upgrade" in the "custom" lists of the
 * package services: takes it out of each of them. */
void UPDTResetServiceReason(const char *szBuild);

#endif
