/* Helpers for tests that start child processes. Header only. */
#ifndef VEXA_TEST_CHILD_PROCESS_H
#define VEXA_TEST_CHILD_PROCESS_H

#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "temp_dir.h"

namespace vexa::test {

/* Terminator for the variadic process calls: it must be a pointer, not 0. */
inline const char *const kEnd = nullptr;

/* Runs check in a forked child; the child's exit status is 0 when check returned true.
 * Returns that status, or -1 when the child did not exit normally. */
inline int RunInChild(const std::function<bool()> &check)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(check() ? 0 : 1);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Everything left in stream. */
inline std::string ReadAll(FILE *stream)
{
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stream)) > 0) out.append(buf, n);
    return out;
}

/* Waits (bounded, about 20 s) until path holds exactly expected; returns what it holds. */
inline std::string WaitForContent(const std::string &path, const std::string &expected)
{
    std::string got;
    for (int i = 0; i < 400; ++i) {
        got = ReadFile(path);
        if (got == expected) break;
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return got;
}

}  // namespace vexa::test

#endif
