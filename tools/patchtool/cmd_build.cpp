/* patchtool build: assembles a patch folder from images, VERSION keys and a payload. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "checksum_list.h"
#include "patchtool.h"
#include "payload.h"
#include "raii.h"
#include "version_keys.h"
#include "vexa_checksum.h"

namespace patchtool {

namespace {

// A build without each of these boot images is refused by ParseArgs.
constexpr const char *kRequiredImages[] = {"zImage", "rd.gz", "grub_cksum.vexa"};
// CompleteSizes adds any of these VERSION keys that were not given. Only extractsize is measured,
// and only from a payload folder; the others are written as 0.
constexpr const char *kSizeKeys[] = {"extractsize", "packageextractsize", "indexdbextractsize",
                                     "vexahdpackimgextractsize"};
// The payload folder is archived under this name inside OUT, so an --image of the same name
// conflicts with --payload.
constexpr const char kPayloadArchive[] = "hda1.tgz";

struct Image {
    std::string name, path;
};

struct BuildArgs {
    std::string out, payload;
    KeyValues version;
    std::vector<Image> images;
};

// Returns an empty string on success, or else the message to show. image is filled once the
// NAME=PATH syntax passes, even if a later check fails. stat follows symbolic links, so a link to
// a regular file is accepted.
std::string ParseImage(const std::string &arg, Image *image)
{
    const size_t eq = arg.find('=');
    // This rejects a missing '=', an empty name ("=x") and an empty path ("x=").
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) return "'" + arg + "' is not NAME=PATH";
    image->name = arg.substr(0, eq);
    image->path = arg.substr(eq + 1);
    const std::string &n = image->name;
    if (n.find('/') != std::string::npos || n == "." || n == "..")
        return "image name '" + n + "' must be a plain file name";
    // Assemble writes VERSION and the checksum list itself, so no image may take either name.
    if (n == "VERSION" || n == VEXA_CKSUM_LIST_NAME) return "image name '" + n + "' is written by build itself";
    struct stat st;
    if (stat(image->path.c_str(), &st) != 0) return "image '" + n + "': " + image->path + ": " + Errno();
    if (!S_ISREG(st.st_mode)) return "image '" + n + "': " + image->path + " is not a regular file";
    return {};
}

/* Everything is checked before anything is written. */
int ParseArgs(const Args &args, BuildArgs *b)
{
    // --version and --image set a mode that applies to every following plain argument until the
    // next option. For example, --image a=x b=y adds two images. OUT must therefore come before
    // the first --version or --image, or after --payload and its folder.
    enum { kNone, kVersion, kImage } mode = kNone;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--version") {
            mode = kVersion;
        } else if (a == "--image") {
            mode = kImage;
        } else if (a == "--payload") {
            if (i + 1 >= args.size()) return Error(kUsage, "build: --payload needs a folder");
            if (!b->payload.empty()) return Error(kUsage, "build: --payload given twice");
            b->payload = args[++i];
            mode = kNone;
        } else if (a.size() > 1 && a[0] == '-') {
            return Error(kUsage, "build: unknown option '" + a + "' (try --help)");
        } else if (mode == kVersion) {
            std::pair<std::string, std::string> kv;
            if (std::string e = ParseVersionArg(a, &kv); !e.empty()) return Error(kUsage, "build: --version: " + e);
            b->version.push_back(kv);
        } else if (mode == kImage) {
            Image image;
            if (std::string e = ParseImage(a, &image); !e.empty()) return Error(kUsage, "build: --image: " + e);
            b->images.push_back(image);
        } else if (b->out.empty()) {
            b->out = a;
        } else {
            return Error(kUsage, "build: unexpected argument '" + a + "' (try --help)");
        }
    }
    if (b->out.empty()) return Error(kUsage, "build: missing OUT (try --help)");
    if (std::string e = VersionSetProblem(b->version); !e.empty()) return Error(kUsage, "build: VERSION: " + e);

    // Each image is checked for a duplicate name, a clash with the payload archive, list-name
    // syntax, and the length of OUT/NAME. For example, a 10-character OUT, the '/', and a
    // 20-character name need 31 within VEXA_CKSUM_PATH_MAX.
    for (size_t i = 0; i < b->images.size(); ++i) {
        const std::string &n = b->images[i].name;
        for (size_t j = i + 1; j < b->images.size(); ++j)
            if (b->images[j].name == n) return Error(kUsage, "build: image '" + n + "' is given twice");
        if (!b->payload.empty() && n == kPayloadArchive)
            return Error(kUsage, "build: image 'hda1.tgz' and --payload exclude each other");
        if (std::string e = ListNameSyntaxProblem(n); !e.empty()) return Error(kUsage, "build: image " + e);
        if (b->out.size() + 1 + n.size() > VEXA_CKSUM_PATH_MAX)
            return Error(kUsage, "build: '" + b->out + "/" + n + "' is longer than the list's path limit");
    }
    for (const char *req : kRequiredImages) {
        const bool found = std::any_of(b->images.begin(), b->images.end(), [&](const Image &im) { return im.name == req; });
        if (!found)
            return Error(kUsage, std::string("build: required boot image '") + req + "' is missing (--image " + req +
                                     "=PATH)");
    }
    if (!b->payload.empty()) {
        struct stat st;
        if (stat(b->payload.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Error(kUsage, "build: --payload '" + b->payload + "' is not a folder");
    }

    struct stat st;
    // An existing OUT is accepted only as an empty folder. An error while checking emptiness
    // counts as not empty.
    if (stat(b->out.c_str(), &st) == 0) {
        std::error_code ec;
        if (!S_ISDIR(st.st_mode) || !std::filesystem::is_empty(b->out, ec) || ec)
            return Error(kUsage, "build: '" + b->out + "' exists and is not an empty folder");
    }
    return kOk;
}

// Copies from into a newly created to, failing if to already exists. The copy gets from's mode
// bits masked to 0755. Returns an error text, or empty on success.
std::string CopyFile(const std::string &from, const std::string &to)
{
    vexa::UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!in || fstat(in.get(), &st) != 0) return from + ": " + Errno();
    vexa::UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out) return to + ": " + Errno();
    std::vector<char> buf(1 << 18);
    for (;;) {
        ssize_t n = read(in.get(), buf.data(), buf.size());
        // Interrupted reads and writes are retried, and short writes loop until the whole chunk is
        // out.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return from + ": " + Errno();
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return to + ": " + Errno();
            done += w;
        }
    }
    // fchmod is not subject to umask, so the copy gets exactly the masked bits. fsync and a
    // checked close make late write errors show up here.
    if (fchmod(out.get(), st.st_mode & 0755) != 0 || fsync(out.get()) != 0 || out.close() != 0)
        return to + ": " + Errno();
    return {};
}

std::string WriteNewFile(const std::string &path, const std::string &text)
{
    // O_EXCL makes the call fail rather than overwrite an existing file. A write that returns
    // fewer bytes than the text counts as failure.
    vexa::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return path + ": " + Errno();
    if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd.get()) != 0 ||
        fd.close() != 0)
        return path + ": " + Errno();
    return {};
}

/* Fills in the size keys that were not given. */
std::string CompleteSizes(BuildArgs *b)
{
    // Keys already given are left as they are. extractsize is measured from the payload in KiB
    // when there is one; any other missing key is written as 0.
    for (const char *key : kSizeKeys) {
        if (FindKey(b->version, key)) continue;
        uint64_t kib = 0;
        if (std::string(key) == "extractsize" && !b->payload.empty())
            if (std::string e = PayloadKiB(b->payload, &kib); !e.empty()) return e;
        b->version.emplace_back(key, std::to_string(kib));
    }
    return {};
}

int Assemble(BuildArgs &b)
{
    // The order matters: images are written first, then VERSION after the sizes are filled, then
    // the payload archive. The checksum list comes after all of them and is verified last.
    for (const Image &im : b.images)
        if (std::string e = CopyFile(im.path, b.out + "/" + im.name); !e.empty()) return Error(kFailed, "build: " + e);
    if (std::string e = CompleteSizes(&b); !e.empty()) return Error(kFailed, "build: " + e);
    if (std::string e = WriteNewFile(b.out + "/VERSION", VersionFileText(b.version)); !e.empty())
        return Error(kFailed, "build: " + e);
    if (!b.payload.empty()) {
        if (std::string e = MakePayloadArchive(b.payload, b.out + "/" + kPayloadArchive); !e.empty())
            return Error(kFailed, "build: hda1.tgz: " + e);
    }

    // The list names every file written except the list itself, sorted into a stable order.
    std::vector<std::string> names = {"VERSION"};
    for (const Image &im : b.images) names.push_back(im.name);
    if (!b.payload.empty()) names.push_back(kPayloadArchive);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        if (std::string e = ListNameProblem(b.out, n); !e.empty()) return Error(kFailed, "build: " + e);
    if (int rc = WriteChecksumList(b.out, names, true)) return rc;

    vexa::checksum::VerifyReport report;
    // Reading the new list back through the verifier catches a list that does not check out. rc is
    // shown as a four-digit hex code with the failing line.
    if (int rc = vexa::checksum::VerifyList(b.out.c_str(), 1, &report)) {
        char code[16];
        snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(rc));
        return Error(kFailed, "build: the new checksum list does not verify: " + std::string(code) + " at line " +
                                  std::to_string(report.line_no));
    }
    // names.size() + 1 also counts the checksum list file.
    printf("%s: patch folder with %zu files, checksum list verified\n", b.out.c_str(), names.size() + 1);
    return fflush(stdout) == 0 ? kOk : Error(kFailed, "build: write error: " + Errno());
}

}  // namespace

int CmdBuild(const Args &args)
{
    BuildArgs b;
    // Every argument check finishes before anything is made on disk.
    if (int rc = ParseArgs(args, &b)) return rc;

    bool created = false;
    // EEXIST is accepted because ParseArgs already required an existing OUT to be an empty folder.
    if (mkdir(b.out.c_str(), 0755) == 0)
        created = true;
    else if (errno != EEXIST)
        return Error(kFailed, "build: " + b.out + ": " + Errno());

    const int rc = Assemble(b);
    if (rc != kOk) {
        /* Leave nothing half-made: the folder we made, or what we put in the empty one. */
        std::error_code ec;
        // created decides the clean-up. A folder made here is removed whole, while an existing one
        // is only emptied, so it stays as it was found.
        if (created) {
            std::filesystem::remove_all(b.out, ec);
        } else {
            // Errors during clean-up are ignored, and the caller gets Assemble's code.
            for (const auto &entry : std::filesystem::directory_iterator(b.out, ec))
                std::filesystem::remove_all(entry.path(), ec);
        }
    }
    return rc;
}

}  // namespace patchtool
