/* Writing a checksum list: the tool's line for each file, a fresh sample, and the totals. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "atomic_file.h"
#include "checksum_list.h"
#include "patchtool.h"
#include "vexa_checksum.h"

namespace patchtool {

namespace {

// Seeds random() before any file is sampled. getrandom is asked without blocking; on an error or
// short result, the time mixed with the process id is used instead.
void SeedSamples()
{
    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
        seed = static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid());
    srandom(seed);
}

}  // namespace

std::string ListNameSyntaxProblem(const std::string &name)
{
    // List fields are separated by spaces and a line ends at a newline, so a blank, a control
    // character or DEL in a name would break the line apart.
    if (name.empty()) return "empty name";
    for (char c : name)
        if (c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "'" + name + "' has blanks or control characters, which a list line cannot hold";
    // These checks look only at the text, so they can run before the file exists.
    if (name[0] == '/') return "'" + name + "' is absolute; names are relative to the folder";
    // Names starting with '#' are refused because the totals line written below begins with '#'.
    if (name[0] == '#') return "'" + name + "' begins with '#' and would read as the totals line";
    if (name == VEXA_CKSUM_LIST_NAME) return "the list cannot list itself";
    return {};
}

std::string ListNameProblem(const std::string &dir, const std::string &name)
{
    if (std::string problem = ListNameSyntaxProblem(name); !problem.empty()) return problem;
    // The 1 counts the '/' that joins the two parts; for example, dir "a" with name "bc" makes
    // "a/bc", 4 characters.
    if (dir.size() + 1 + name.size() > VEXA_CKSUM_PATH_MAX)
        return "'" + dir + "/" + name + "' is longer than " + std::to_string(VEXA_CKSUM_PATH_MAX) +
               " characters";
    struct stat st;
    // lstat accepts a symbolic link or a fifo as it is; only a missing entry or a folder is
    // refused here.
    if (lstat((dir + "/" + name).c_str(), &st) != 0) return "'" + name + "': " + Errno();
    if (S_ISDIR(st.st_mode)) return "'" + name + "' is a directory";
    return {};
}

int WriteChecksumList(const std::string &dir, const std::vector<std::string> &names, bool trailer)
{
    // Seeded again on every call, before the first file is sampled.
    SeedSamples();
    std::string text;
    uint64_t sizes = 0, keys = 0, samples = 0;
    for (const std::string &name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return Error(kFailed, path + ": " + Errno());
        vexa::checksum::ToolFields tool;
        // ToolFieldsGet gives the CRC and size as text, exactly as the list line will hold them.
        if (vexa::checksum::ToolFieldsGet(path.c_str(), st, &tool) != 0)
            return Error(kFailed, path + ": cannot compute its checksum: " + Errno());
        long offset = -1, sample = 0, size = 0;
        // offset, sample and size are output parameters; a nonzero result is shown with its code
        // and ChecksumCodeText.
        if (int rc = VEXAChecksumSample(path.c_str(), &offset, &sample, &size)) {
            char code[16];
            snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(rc));
            return Error(kFailed, path + ": cannot sample it: " + code + " " + ChecksumCodeText(rc));
        }
        // The tool's size and the sampler's size come from two separate reads and are compared as
        // text. If zImage shrank from 200000 to 199999 bytes in between, "200000" differs from
        // "199999" and the file is refused.
        if (tool.size != std::to_string(size)) return Error(kFailed, path + ": changed while being read");
        /* The tool's line, then the sample key and the sample. */
        char numbers[64];
        // The stored key is size plus offset: for a size of 7 and an offset of 3, the line ends "
        // 10 SAMPLE".
        snprintf(numbers, sizeof numbers, " %ld %ld\n", size + offset, sample);
        text += tool.crc + " " + tool.size + " " + name + numbers;
        // The totals are sums over all files, kept in 64 bits; the totals line repeats them in the
        // same order as each line's fields.
        sizes += static_cast<uint64_t>(size);
        keys += static_cast<uint64_t>(size + offset);
        samples += static_cast<uint64_t>(sample);
    }
    if (trailer)
        text += "# Vexacksum " + std::to_string(sizes) + " " + std::to_string(keys) + " " +
                std::to_string(samples) + "\n";

    const std::string list = dir + "/" + VEXA_CKSUM_LIST_NAME;
    vexa::AtomicFileAttrs attrs;
    attrs.mode = 0644;
    // The whole text is built in memory before the list is touched, so an error on any file leaves
    // the old list in place. The callback reports whether fwrite took every byte.
    const uint32_t code = vexa::AtomicFileReplace(list.c_str(), attrs, [&](FILE *out) {
        return fwrite(text.data(), 1, text.size(), out) == text.size();
    });
    if (code != 0) return Error(kFailed, list + ": cannot write it: " + Errno());
    return kOk;
}

}  // namespace patchtool
