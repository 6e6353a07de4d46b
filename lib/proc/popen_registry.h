/* The streams opened by VLIBCPopen and not yet closed, newest first. */
#ifndef VEXA_POPEN_REGISTRY_H
#define VEXA_POPEN_REGISTRY_H

#include <stdio.h>
#include <sys/types.h>

namespace vexa {

struct PopenEntry {
    FILE *stream;
    pid_t pid;
    PopenEntry *next;
};

/* The list head; read or change it only under the registry lock. */
PopenEntry *&PopenRegistryHead();

/* Spin lock around the list. It is held across fork so a child sees a whole list; a
 * fork handler clears it in every child. */
void PopenRegistryLock();
void PopenRegistryUnlock();

class PopenRegistryGuard {
public:
    PopenRegistryGuard() { PopenRegistryLock(); }
    ~PopenRegistryGuard() { PopenRegistryUnlock(); }
    PopenRegistryGuard(const PopenRegistryGuard &) = delete;
    PopenRegistryGuard &operator=(const PopenRegistryGuard &) = delete;
};

}  // namespace vexa

#endif
