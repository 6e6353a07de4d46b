/* A checker run with a time bound and a bound on what is kept of its output: a look holds the
 * boot semaphore and keeps an update waiting while a checker runs. */
#ifndef UPDT_STATUS_TIMED_RUN_H
#define UPDT_STATUS_TIMED_RUN_H

#include <string>
#include <vector>

struct TimedRun {
    bool started = false;
    bool timed_out = false;       /* killed at the bound */
    int status = -1;              /* raw wait status when it ended */
    std::vector<std::string> lines;  /* its first non-empty lines (standard output and error) */
};

/* Runs path (absolute, never searched) with argv (path first, null at the end), standard input
 * from /dev/null, for at most seconds; keeps at most max_lines lines of at most 512 bytes. */
TimedRun RunBounded(const char *path, char *const argv[], int seconds, size_t max_lines);

#endif
