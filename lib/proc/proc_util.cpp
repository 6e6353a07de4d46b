/* Argument vectors from variable arguments, and standard streams sent to /dev/null. */
#include "proc_util.h"
#include "vexa_paths.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace vexa {

UniqueMalloc<char *> BuildArgv(const char *path, va_list ap)
{
    va_list count_ap;
    va_copy(count_ap, ap);
    size_t count = 0;
    while (va_arg(count_ap, const char *) != nullptr) ++count;
    va_end(count_ap);

    UniqueMalloc<char *> argv(static_cast<char **>(calloc(count + 2, sizeof(char *))));
    if (!argv) return argv;
    // execv takes char *const[] but never writes through it.
    argv.get()[0] = const_cast<char *>(path);
    for (size_t i = 1; i <= count; ++i) argv.get()[i] = const_cast<char *>(va_arg(ap, const char *));
    argv.get()[count + 1] = nullptr;
    return argv;
}

void RedirectStdioToNull()
{
    int fd = open(VEXA_PATH_DEV_NULL, O_RDWR);
    if (fd < 0) return;
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) close(fd);
}

}  // namespace vexa
