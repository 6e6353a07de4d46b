#include <stdio.h>
#include <unistd.h>

#include "raii.h"
#include "vlibc_error.h"

extern "C" int VLIBCErrorLogSet(const char *path, const char *text)
{
    if (!path || !text) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexa::UniqueFile f(fopen(path, "a+"));
    if (!f) {
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    if (fprintf(f.get(), "%s", text) < 0 || fputs("\n", f.get()) == EOF) {
        VLIBC_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    // Durability is best effort from here: the line is already in the stream.
    fflush(f.get());
    fsync(fileno(f.get()));
    return 0;
}
