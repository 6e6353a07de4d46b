/* VLIBCPopen: a program run without a shell, its input or output as a stream. */
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "popen_registry.h"
#include "proc_util.h"
#include "raii.h"
#include "vlibc_error.h"
#include "vlibc_proc.h"
#include "vexa_paths.h"

namespace {

// Parsed mode letters: r or w picks the pipe's direction, B or E which output streams a reading
// pipe takes, e keeps close-on-exec on the caller's end, p runs the program as its file's owner.
struct PopenMode {
    bool read = false;
    bool write = false;
    bool both = false;      // B: standard output and error into the pipe
    bool err_only = false;  // E: only standard error into the pipe
    bool keep_cloexec = false;
    bool as_owner = false;
};

bool ParseMode(const char *text, PopenMode *mode)
{
    for (const char *c = text; *c; ++c) {
        switch (*c) {
        case 'r': mode->read = true; break;
        case 'w': mode->write = true; break;
        // B and E exclude each other and the later letter wins, so "rBE" ends with only standard
        // error on the pipe.
        case 'B': mode->both = true; mode->err_only = false; break;
        case 'E': mode->err_only = true; mode->both = false; break;
        case 'e': mode->keep_cloexec = true; break;
        case 'p': mode->as_owner = true; break;
        default: return false;
        }
    }
    // Exactly one of r and w must be given: "rw", "B" or an empty string are rejected.
    return mode->read != mode->write;
}

bool ClearCloexec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    // Only FD_CLOEXEC is cleared; any other descriptor flags are written back unchanged, and a
    // failure of either call gives false.
    return flags >= 0 && fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

/* An end that already sits on target only needs to survive execv. */
void MakeStdDescriptor(int fd, int target)
{
    if (fd != target) {
        // The copy made by dup2 never has close-on-exec set, while the original end, opened with
        // O_CLOEXEC, still closes at execv.
        dup2(fd, target);
    } else if (!ClearCloexec(fd)) {
        VLOG_ERR("fcntl failed, %m");
    }
}

[[noreturn]] void RunChild(const char *path, char *const *argv, const PopenMode &mode, int child_end)
{
    // For "r" standard output goes to the pipe unless E; standard error joins it with B or E, so
    // "rB" sends both and "rE" only standard error.
    if (mode.read) {
        if (!mode.err_only) MakeStdDescriptor(child_end, STDOUT_FILENO);
        if (mode.both || mode.err_only) MakeStdDescriptor(child_end, STDERR_FILENO);
    } else {
        MakeStdDescriptor(child_end, STDIN_FILENO);
    }
    // Every standard descriptor not on the pipe is pointed at the null device; when it cannot be
    // opened they stay as inherited.
    int null_fd = open(VEXA_PATH_DEV_NULL, O_RDWR);
    if (null_fd >= 0) {
        if (mode.write) {
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
        } else {
            dup2(null_fd, STDIN_FILENO);
            if (mode.err_only) dup2(null_fd, STDOUT_FILENO);
            // With plain "r", standard error goes to the null device, not to the caller's
            // terminal.
            if (!mode.both && !mode.err_only) dup2(null_fd, STDERR_FILENO);
        }
        // A descriptor of 0 to 2 is itself one of the standard streams now and must stay open.
        if (null_fd > STDERR_FILENO) close(null_fd);
    }
    // Streams opened earlier lose close-on-exec unless asked; a program holding the
    // write end of another pipe would keep that pipe's reader from ever seeing its end.
    for (vexa::PopenEntry *e = vexa::PopenRegistryHead(); e; e = e->next) {
        // The parent held the registry lock across fork, so this copy of the list is whole and is
        // read without locking.
        int fd = fileno(e->stream);
        if (fd > STDERR_FILENO) close(fd);
    }
    // With p, execv runs only after the switch to the owner's ids succeeds.
    if (!mode.as_owner || SwitchToExecutableOwner(path, true)) execv(path, argv);
    // Status 127 reports a failed start; _exit keeps the child from flushing stdio buffers copied
    // from the parent.
    _exit(127);
}

FILE *OpenPipe(const char *path, const char *mode_text, char *const *argv)
{
    PopenMode mode;
    if (!ParseMode(mode_text, &mode)) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    int fds[2];
    // Both ends start close-on-exec so that neither leaks into programs started meanwhile by other
    // threads.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        VLIBC_ERR_SET(ERR_ACCESS);
        return nullptr;
    }
    vexa::UniqueFd read_end(fds[0]);
    vexa::UniqueFd write_end(fds[1]);
    // The caller keeps the read end for "r" and the write end for "w"; the child gets the other
    // one.
    vexa::UniqueFd &mine = mode.read ? read_end : write_end;
    vexa::UniqueFd &childs = mode.read ? write_end : read_end;

    // Allocated before the fork, so a lack of memory starts no program.
    std::unique_ptr<vexa::PopenEntry> entry(new (std::nothrow) vexa::PopenEntry{nullptr, -1, nullptr});
    if (!entry) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }

    pid_t pid;
    {
        vexa::PopenRegistryGuard lock;
        pid = fork();
        if (pid == 0) RunChild(path, argv, mode, childs.get());
        entry->pid = pid;
    }
    // The parent's copy of the child's end must close, or a reading caller would never see end of
    // file after the program exits.
    childs.reset();
    if (pid < 0) {
        VLIBC_ERR_SET(ERR_FORK_FAILED);
        return nullptr;
    }
    // Without e, the caller's end is inherited by programs it starts later.
    if (!mode.keep_cloexec && !ClearCloexec(mine.get())) VLOG_ERR("fcntl failed, %m");

    FILE *stream = fdopen(mine.get(), mode.read ? "r" : "w");
    if (!stream) {
        VLIBC_ERR_SET(ERR_OPEN_FAILED);
        return nullptr;
    }
    // The stream now owns the descriptor; on fdopen failure above, UniqueFd still closes it.
    mine.release();
    entry->stream = stream;

    // Inserted at the head, and only once the stream exists, so VLIBCPclose never finds a
    // half-filled entry.
    vexa::PopenRegistryGuard lock;
    entry->next = vexa::PopenRegistryHead();
    vexa::PopenRegistryHead() = entry.release();
    return stream;
}

}  // namespace

extern "C" FILE *VLIBCPopen(const char *path, const char *mode, ...)
{
    if (!path || !mode) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    va_list ap;
    va_start(ap, mode);
    // The variable arguments must end with a null pointer; they become argv[1] onwards.
    vexa::UniqueMalloc<char *> argv = vexa::BuildArgv(path, ap);
    va_end(ap);
    if (!argv) {
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return OpenPipe(path, mode, argv.get());
}
