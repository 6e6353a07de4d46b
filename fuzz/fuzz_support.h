/* Shared pieces of the fuzz targets: a scratch folder, whole-file reads and writes, splitting
 * one input into several files, and the check that stops the run on a broken promise. */
#ifndef VEXA_FUZZ_SUPPORT_H
#define VEXA_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>

#include <string>
#include <string_view>
#include <vector>

namespace vexa::fuzz {

/* Stops the run where a promise of the code under test is broken: the fuzzer keeps the input. */
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);     \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

/* A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the process ends. */
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

/* The process's one scratch folder (made on first use). */
const ScratchDir &Scratch();

/* Writes bytes to path (created or truncated, mode 0644); aborts when it cannot. */
void WriteFile(const std::string &path, std::string_view bytes);
/* The whole file, or nothing when it cannot be read. */
bool ReadFile(const std::string &path, std::string *out);
/* Removes path and everything below it; a missing path is fine. */
void RemoveTree(const std::string &path);

/* Splits the input at each separator line "--8<--" (with its line ends) into at most
 * `parts` pieces; missing pieces are empty. */
std::vector<std::string> SplitParts(const uint8_t *data, size_t size, size_t parts);

/* Keeps the system log quiet: millions of failure messages would only slow the run. */
void QuietLog();

}  // namespace vexa::fuzz

#endif
