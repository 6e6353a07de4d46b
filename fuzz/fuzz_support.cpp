/*
 * Helpers for the fuzz targets: one scratch folder per process made with mkdtemp, whole-file
 * writes that abort on failure and reads that report it, an error-ignoring tree remover, a
 * splitter of one input into pieces, and a log mute. Scratch() builds its ScratchDir on first call
 * as a function-local static, so the destructor removes the folder at normal exit; targets form
 * paths with operator/.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace vexa::fuzz {

ScratchDir::ScratchDir()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = base && *base ? base : "/tmp";
    pattern.append("/vexa-fuzz-XXXXXX");
    // mkdtemp fills the XXXXXX in place; an empty TMPDIR falls back to /tmp.
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

std::string ScratchDir::operator/(std::string_view name) const
{
    std::string p = path_;
    p.append("/");
    p.append(name);
    return p;
}

const ScratchDir &Scratch()
{
    static ScratchDir dir;
    return dir;
}

void WriteFile(const std::string &path, std::string_view bytes)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, so the check aborts instead of writing
    // through it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    FUZZ_CHECK(fd >= 0);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    FUZZ_CHECK(close(fd) == 0);
}

bool ReadFile(const std::string &path, std::string *out)
{
    out->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    close(fd);
    // A read error returns false with the partial content left in out.
    return n == 0;
}

void RemoveTree(const std::string &path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::vector<std::string> SplitParts(const uint8_t *data, size_t size, size_t parts)
{
    constexpr std::string_view kSeparator = "\n--8<--\n";
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> out;
    while (out.size() + 1 < parts) {
        size_t at = rest.find(kSeparator);
        if (at == std::string_view::npos) break;
        // Example with parts 3: "a\n--8<--\nb" gives "a\n", "b" and "". Splitting stops after
        // parts-1 cuts, so the last piece keeps any further separators.
        out.emplace_back(rest.substr(0, at + 1));  // the piece keeps its last line end
        rest.remove_prefix(at + kSeparator.size());
    }
    out.emplace_back(rest);
    out.resize(parts);
    return out;
}

void QuietLog() { setlogmask(LOG_MASK(LOG_EMERG)); }

}  // namespace vexa::fuzz
