/* Follow: the progress record read as it changes, under its shared lock for each read only,
 * while the update that holds the update lock lives; the lock itself is never taken. */
#include "follow.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "looks.h"
#include "proc_locks.h"
#include "raii.h"
#include "trusted_file.h"
#include "vexa_paths.h"

namespace {

/* How often the lock table is read to notice that the update ended (or died). */
constexpr int kCheckEveryMs = 100;
constexpr char kProgressName[] = "update.progress";

/* The process that holds the update lock exclusively, from the kernel's lock table; 0 when
 * none (no update runs, or the lock file is not there). Nothing is taken or created. The table
 * is read a page at a time and each page resumes at a position: while other locks come and go,
 * an entry can fall between two pages. A holder found is sure; none is read again to be sure. */
pid_t UpdateHolder()
{
    constexpr int kReads = 3;
    for (int i = 0; i < kReads; ++i) {
        struct stat st;
        if (lstat(VEXA_PATH_UPDATE_LOCK, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        if (const pid_t writer = FindLockHolders(st.st_dev, st.st_ino).writer) return writer;
    }
    return 0;
}

/* A process as "/proc/PID/stat" shows it: its start in clock ticks since boot (0 when it is
 * gone), and whether it still runs (neither ended nor a zombie that holds nothing). */
struct ProcessState {
    unsigned long long start = 0;
    bool running = false;
};

ProcessState ReadProcess(pid_t pid)
{
    ProcessState state;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    if (!f) return state;
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The fields after the command's name, which may hold blanks and parentheses of its own.
    const char *p = strrchr(buf, ')');
    char run_state = 0;
    unsigned long long start = 0;
    if (!p || sscanf(p + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                     &run_state, &start) != 2)
        return state;
    state.start = start;
    state.running = run_state != 'Z' && run_state != 'X' && run_state != 'x';
    return state;
}

/* When the process started, in nanoseconds since the epoch; 0 when not known. */
long long StartTime(const ProcessState &process)
{
    const long long btime = BootTime();
    const long ticks = sysconf(_SC_CLK_TCK);
    if (!process.start || !btime || ticks <= 0) return 0;
    return btime * 1000000000LL + static_cast<long long>(process.start) * (1000000000LL / ticks);
}

/* The run has ended when its process has: a process's locks go with it, and the lock table's
 * word alone can miss an entry. */
bool Ended(pid_t holder, const ProcessState &at_start)
{
    const ProcessState now = ReadProcess(holder);
    return !now.running || now.start != at_start.start;
}

bool Emit(const std::string &text)
{
    return fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0;
}

/* The record as the run wrote it: believed, and written since the run's process began. */
struct Seen {
    std::optional<ProgressRecord> record;
    std::string text;
};

Seen ReadRecord(long long since_ns)
{
    Seen seen;
    const TrustedRead r = ReadProgressFile();
    if (r.state != TrustedRead::State::kRead) return seen;
    const long long written = static_cast<long long>(r.mtime.tv_sec) * 1000000000LL + r.mtime.tv_nsec;
    if (since_ns && written < since_ns) return seen;
    std::string_view text = r.text;
    seen.record = ParseProgressRecord(text);
    const size_t second = text.find(':', 2);
    seen.text = std::string(text.substr(0, second == std::string_view::npos ? text.size() : second + 1));
    return seen;
}

/* Changes of the progress file: its folder watched for a write that ends, a rename into place
 * or a new file; none when the kernel will not watch. */
class RecordWatch {
public:
    RecordWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ && inotify_add_watch(fd_.get(), "/tmp", IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE) < 0)
            fd_.reset();
    }
    /* Waits up to ms; true when the progress file may have changed. */
    bool Wait(int ms)
    {
        if (!fd_) {
            usleep(static_cast<useconds_t>(ms) * 1000);
            return true;
        }
        struct pollfd p = {fd_.get(), POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        alignas(struct inotify_event) char buf[4096];
        bool ours = false;
        ssize_t n;
        while ((n = read(fd_.get(), buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const struct inotify_event *>(buf + at);
                if (e->len && strcmp(e->name, kProgressName) == 0) ours = true;
                at += static_cast<ssize_t>(sizeof *e + e->len);
            }
        }
        return ours || (n < 0 && errno != EAGAIN);
    }

private:
    vexa::UniqueFd fd_;
};

}  // namespace

int Follow(FollowForm form)
{
    const pid_t holder = UpdateHolder();
    if (holder) {
        RecordWatch watch;  // before the first read, so that no change falls between the two
        const ProcessState process = ReadProcess(holder);
        const long long since = StartTime(process);
        Seen shown = ReadRecord(since);
        // A verdict already there is an earlier run's: this run has not ended, its lock says so.
        if (shown.record && shown.record->Ending()) shown = Seen{};
        if (!Emit(shown.record ? FollowRecordText(form, *shown.record, shown.text, holder) : FollowStartText(form))) return 2;
        for (bool ended = false; !ended;) {
            const bool changed = watch.Wait(kCheckEveryMs);
            ended = Ended(holder, process);
            if (!changed && !ended) {
                continue;
            }
            Seen now = ReadRecord(since);
            if (now.record && now.text != shown.text) {
                if (!Emit(FollowRecordText(form, *now.record, now.text, holder))) return 2;
                shown = std::move(now);
            }
        }
    }
    Status status;
    LookAtRecords(&status);
    const int exit_status =
        status.last_run && status.last_run->verdict == LastRun::Verdict::kSucceeded ? 0 : 1;
    return Emit(FollowVerdictText(form, status, exit_status)) ? exit_status : 2;
}
