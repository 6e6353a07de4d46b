/* Measuring the payload folder and packing it as hda1.tgz. */
#include "payload.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "raii.h"
#include "wait_child.h"

extern char **environ;

namespace patchtool {

namespace {

/* nftw takes no context; one walk at a time. */
struct Walk {
    uint64_t kib = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
};
Walk *g_walk = nullptr;

int CountEntry(const char *, const struct stat *st, int type, struct FTW *)
{
    if (type == FTW_NS || type == FTW_DNR) return 1;
    if (!g_walk->seen.insert({st->st_dev, st->st_ino}).second) return 0;
    if (S_ISDIR(st->st_mode))
        g_walk->kib += 4;
    else if (S_ISREG(st->st_mode))
        g_walk->kib += (static_cast<uint64_t>(st->st_size) + 4095) / 4096 * 4;
    return 0;
}

/* Starts argv[0] (an absolute path) with stdin and stdout taken from the given descriptors;
 * our own descriptors are all close-on-exec. */
std::string Spawn(const char *const argv[], int in, int out, pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    vexa::ScopeGuard destroy([&] { posix_spawn_file_actions_destroy(&actions); });
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    const int rc = posix_spawn(pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
    if (rc != 0) return std::string("cannot start ") + argv[0] + ": " + strerror(rc);
    return {};
}

std::string Wait(pid_t pid, const char *name)
{
    int status = 0;
    if (vexa::WaitChild(pid, &status) < 0)
        return std::string("waiting for ") + name + ": " + strerror(errno);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return std::string(name) + " exited with " + std::to_string(WEXITSTATUS(status));
    return std::string(name) + " ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

std::string PayloadKiB(const std::string &dir, uint64_t *kib)
{
    Walk walk;
    g_walk = &walk;
    /* "/." so that a payload named through a symbolic link is measured as the folder that
     * tar packs, not as the link itself; links inside it are still not followed. */
    const int rc = nftw((dir + "/.").c_str(), CountEntry, 32, FTW_PHYS);
    g_walk = nullptr;
    if (rc != 0) return "cannot measure the payload folder '" + dir + "'";
    *kib = walk.kib;
    return {};
}

std::string MakePayloadArchive(const std::string &dir, const std::string &out)
{
    vexa::UniqueFd archive(open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!archive) return out + ": " + strerror(errno);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + strerror(errno);
    vexa::UniqueFd rd(fds[0]), wr(fds[1]);

    // The appliance unpacks as root: the builder's own ids must not land in the new system.
    const char *const tar_argv[] = {"/usr/bin/tar", "--create", "--file=-", "--sort=name",
                                    "--owner=0", "--group=0", "--numeric-owner",
                                    "--directory", dir.c_str(), ".", nullptr};
    // Blocks of a fixed size, each with its sizes in its header: the appliance decompresses
    // them on all its cores, and the archive is the same whatever the cores here.
    const char *const xz_argv[] = {"/usr/bin/xz", "--compress", "--stdout", "--threads=0",
                                   "--block-size=" PATCHTOOL_XZ_BLOCK_SIZE, nullptr};

    pid_t tar = -1, xz = -1;
    if (std::string e = Spawn(tar_argv, -1, wr.get(), &tar); !e.empty()) return e;
    std::string err = Spawn(xz_argv, rd.get(), archive.get(), &xz);
    rd.reset();
    wr.reset();
    if (!err.empty()) {
        (void)Wait(tar, "tar");
        return err;
    }
    std::string tar_err = Wait(tar, "/usr/bin/tar");
    std::string xz_err = Wait(xz, "/usr/bin/xz");
    if (!tar_err.empty()) return tar_err;
    if (!xz_err.empty()) return xz_err;
    if (fsync(archive.get()) != 0 || archive.close() != 0) return out + ": " + strerror(errno);
    return {};
}

}  // namespace patchtool
