/* VEXABootSemSignal: the boot semaphore given back for the next user of the device. */
#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <syslog.h>

#include "vexa_boot.h"
#include "vlibc_error.h"

extern "C" int VEXABootSemSignal(void)
{
    int semid = -1;
    if (!VEXABootSemGet(&semid)) {
        syslog(LOG_ERR, "VEXABootSemGet fail\n");
        return 0;
    }
    struct sembuf op = {0, 1, SEM_UNDO};
    if (semop(semid, &op, 1) != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        VLIBC_ERR_SET(ERR_SYSTEM);
        return 0;
    }
    return 1;
}
