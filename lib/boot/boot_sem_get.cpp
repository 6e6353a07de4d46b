/* VEXABootSemGet: the semaphore shared with the other tools, made free by whoever creates it. */
#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "vexa_boot.h"
#include "vlibc_error.h"

namespace {

/* semctl's fourth argument, which the C library leaves to the caller to declare. */
union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

}  // namespace

extern "C" int VEXABootSemGet(int *semid_out)
{
    if (!semid_out) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    int id = semget(VEXA_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        /* Whoever creates the set makes the device free; a waiter that finds it at 0 meanwhile
         * only waits for this. */
        SemArg arg;
        arg.val = 1;
        if (semctl(id, 0, SETVAL, arg) != 0) {
            VLIBC_ERR_SET(ERR_SYSTEM);
            return 0;
        }
        *semid_out = id;
        return 1;
    }
    if (errno != EEXIST) {
        VLIBC_ERR_SET(ERR_SYSTEM);
        return 0;
    }
    /* A failure here shows in the semaphore operation that follows, which reports it. */
    *semid_out = semget(VEXA_BOOT_SEM_KEY, 1, 0666);
    return 1;
}
