/* The kernel's table of file locks ("/proc/locks"): who holds a lock on a file. */
#ifndef UPDT_STATUS_PROC_LOCKS_H
#define UPDT_STATUS_PROC_LOCKS_H

#include <sys/types.h>

#include <optional>
#include <string_view>

/* One line, such as "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF" or a waiter's
 * "1: -> FLOCK  ADVISORY  WRITE 1235 00:1a:5678 0 EOF". */
struct LockEntry {
    bool waiting = false;  /* a process waiting for the lock, not holding it */
    bool flock = false;    /* taken with flock(2) */
    bool write = false;    /* exclusive */
    pid_t pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
};
std::optional<LockEntry> ParseLockLine(std::string_view line);

/* Who holds the flock of the file (dev, ino) exclusively; read from the kernel's table. */
struct LockHolders {
    pid_t writer = 0;         /* 0: no exclusive holder found */
};
LockHolders FindLockHolders(dev_t dev, ino_t ino);

#endif
