/* The update lock file ("/run/vexaupdate.lock") as updates and looks share it. An update holds
 * the file's flock exclusively for its whole run; that lock is also the turnstile a look checks
 * first. A look holds a read lock (an open-file-description lock, independent of the flock) on
 * the file's first byte for its time; an update, once it holds the flock, takes that byte for
 * writing and so waits only for the looks that began before it. New looks find the flock taken
 * and give way. */
#ifndef UPDT_UPDATE_LOCK_H
#define UPDT_UPDATE_LOCK_H

#include <errno.h>
#include <fcntl.h>

/* The byte whose lock tells an update that looks are going on. */
inline struct flock UPDTLookByte(short type)
{
    struct flock byte {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = 0;
    byte.l_len = 1;
    return byte;
}

/* A look's share, taken without waiting: false (errno EAGAIN) when an update holds the byte. */
inline bool UPDTTakeLookShare(int fd)
{
    struct flock byte = UPDTLookByte(F_RDLCK);
    return fcntl(fd, F_OFD_SETLK, &byte) == 0;
}

inline void UPDTDropLookShare(int fd)
{
    struct flock byte = UPDTLookByte(F_UNLCK);
    fcntl(fd, F_OFD_SETLK, &byte);
}

/* The update's side: waits until every look that holds its share has ended, then keeps the
 * byte (until the descriptor closes). False when the kernel has no such locks. */
inline bool UPDTWaitOutLooks(int fd)
{
    struct flock byte = UPDTLookByte(F_WRLCK);
    int r;
    while ((r = fcntl(fd, F_OFD_SETLKW, &byte)) != 0 && errno == EINTR) {
    }
    return r == 0;
}

#endif
