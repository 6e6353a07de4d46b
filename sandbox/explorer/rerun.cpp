/* Running the update again in a fresh appliance on a crash state's disks. */
#include "rerun.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include "inspect.h"
#include "internal.h"
#include "raii.h"

namespace crashstates {

namespace {

using vexa::sandbox::RunOptions;
using vexa::sandbox::RunResult;
using vexa::sandbox::Sandbox;

// Read after each run; ProgressLabel turns it into the Outcome's record.
constexpr char kProgressFile[] = "/tmp/update.progress";
/* Where the root archive grows before it takes its staged name, in the update volume. */
constexpr char kPartialArchive[] = ".VexaUpgrade.tar.part";
// Mount point inside the appliance for PeekAtBoot2.
constexpr char kPeek[] = "/.sandbox/peek";
constexpr std::chrono::seconds kRunTimeout{600};

/* The boot partition and the backup folder as the run left them, looked at from inside the
 * appliance, packed into an exit status. */
int LookInside(const Inspector &inspector, const std::string &volume)
{
    // Stays unrepairable when the partition cannot be mounted, since fn is then not called.
    int boot2 = static_cast<int>(Boot2::kUnrepairable);
    std::string notes;
    PeekAtBoot2([&](const char *root) { boot2 = static_cast<int>(inspector.ClassifyBoot2(root, &notes)); });
    const std::string folder = volume + "/" + kBackupFolder;
    const int backup = static_cast<int>(inspector.ClassifyBackup(folder, &notes));
    struct stat st;
    const bool retired = lstat((folder + ".retired").c_str(), &st) == 0;
    // Packs boot2 into bits 0-2, backup into bits 3-5 and retired into bit 6, so each class must
    // be below 8 and the result below 128. For example, boot2 1, backup 2 and retired gives 1 | 16
    // | 64 = 81.
    return boot2 | backup << 3 | (retired ? 1 << 6 : 0);
}

std::string Join(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    return text;
}

Outcome RunInAppliance(const RerunSetup &setup, const Inspector &inspector,
                       const std::map<std::string, std::string> &images)
{
    Outcome o;
    // Any exception, from building the appliance or later, becomes a log line; started stays false
    // if it comes before the updater ran.
    try {
        Sandbox sb(ApplianceOn(setup, images));
        std::vector<std::string> argv = {setup.updater};
        argv.insert(argv.end(), setup.options.begin(), setup.options.end());
        const UpdaterRun run = RunUpdaterIn(sb, argv, setup.cwd);
        o.started = true;
        o.exit_status = run.exit_status;
        o.timed_out = run.timed_out;
        o.record = run.record;
        std::string fsck_log;
        o.fsck = CheckBoot2(sb, &fsck_log);
        // The packed value comes back as the function child's status. Anything outside 0..127 is
        // noted in the log, though the fields are still decoded from it.
        const int look = sb.RunFunction([&] { return LookInside(inspector, setup.volume); });
        o.boot2 = static_cast<Boot2>(look & 7);
        o.backup = static_cast<Backup>(look >> 3 & 7);
        o.retired = (look >> 6 & 1) != 0;
        o.partial = sb.Exists(setup.volume + "/" + kPartialArchive);
        if (look < 0 || look >= 128) o.log += "looking at the disks failed: " + std::to_string(look) + "\n";
        o.log += run.log + fsck_log;
    } catch (const std::exception &e) {
        o.log += std::string("the appliance: ") + e.what() + "\n";
    }
    return o;
}

/* One child under way: the index of its job and the folder of its disks. */
struct Running {
    size_t index = 0;
    std::string dir;
};

}  // namespace

void PeekAtBoot2(const std::function<void(const char *)> &fn)
{
    // A mount namespace of its own keeps the read-only mount out of the rest of the appliance. If
    // that fails, the function returns quietly without calling fn.
    if (unshare(CLONE_NEWNS) != 0) return;
    const unsigned long flags = MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC;
    int rc = mount("/dev/vexaboot2", kPeek, "ext2", flags, nullptr);
    // Tries ext2 first and retries as ext4 only when the kernel refuses the type with ENODEV.
    if (rc != 0 && errno == ENODEV) rc = mount("/dev/vexaboot2", kPeek, "ext4", flags, nullptr);
    if (rc != 0) return;
    fn(kPeek);
    // Detaches lazily, so the unmount does not fail if fn left anything open under kPeek.
    umount2(kPeek, MNT_DETACH);
}

vexa::sandbox::Scenario ApplianceOn(const RerunSetup &setup, const std::map<std::string, std::string> &images)
{
    vexa::sandbox::Scenario s = setup.scenario;
    // The rerun is not recorded itself, and its disks are the state's images, not the scenario's.
    s.record.clear();
    s.images = images;
    return s;
}

UpdaterRun RunUpdaterIn(Sandbox &sb, const std::vector<std::string> &argv, const std::string &cwd)
{
    RunOptions options;
    options.cwd = cwd;
    options.timeout = kRunTimeout;
    // Emptied first so that LogMessages shows only this run's messages.
    sb.ClearLog();
    const RunResult run = sb.Run(argv, options);
    UpdaterRun u;
    u.exit_status = run.exit_status;
    u.timed_out = run.timed_out;
    const auto progress = sb.ReadFile(kProgressFile);
    if (progress) u.record = ProgressLabel(*progress);
    std::string command;
    for (const std::string &a : argv) command += (command.empty() ? "" : " ") + a;
    std::string shown = progress.value_or("(none)");
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
    u.log = "updater exit " + std::to_string(run.exit_status) + (run.timed_out ? " (timed out)" : "") + ", progress " +
            shown + "\n--- " + command + " (in " + cwd + "): its output\n" + run.out + run.err + "--- system log\n" +
            Join(sb.LogMessages());
    return u;
}

int CheckBoot2(Sandbox &sb, std::string *log)
{
    // -f forces a full check and -n opens the partition read-only and answers no, so the partition
    // is left as the run left it.
    const RunResult fsck = sb.Run({"/sbin/e2fsck", "-fn", "/dev/vexaboot2"});
    *log += "--- e2fsck -fn /dev/vexaboot2: exit " + std::to_string(fsck.exit_status) + "\n" + fsck.out + fsck.err;
    return fsck.exit_status;
}

std::string Encode(const Outcome &o)
{
    std::ostringstream out;
    // Nine "key value" lines, a blank line, then the log. Bools are written as 0 or 1. Decode
    // reads each value as one whitespace-separated token, so the record must be a single word.
    out << "started " << o.started << "\nexit " << o.exit_status << "\ntimed_out " << o.timed_out << "\nrecord "
        << o.record << "\nboot2 " << static_cast<int>(o.boot2) << "\nfsck " << o.fsck << "\nbackup "
        << static_cast<int>(o.backup) << "\nretired " << o.retired << "\npartial " << o.partial << "\n\n"
        << o.log;
    return out.str();
}

bool Decode(const std::string &text, Outcome *o)
{
    // The header ends at the first blank line. Empty text, such as a child that left no outcome,
    // fails here.
    const size_t end = text.find("\n\n");
    if (end == std::string::npos) return false;
    std::istringstream in(text.substr(0, end));
    std::string key;
    int boot2 = -1, backup = -1;
    // Exactly nine keys, in any order; any other key makes the text invalid.
    for (int n = 0; n < 9; ++n) {
        if (!(in >> key)) return false;
        if (key == "started") in >> o->started;
        else if (key == "exit") in >> o->exit_status;
        else if (key == "timed_out") in >> o->timed_out;
        else if (key == "record") in >> o->record;
        else if (key == "boot2") in >> boot2;
        else if (key == "fsck") in >> o->fsck;
        else if (key == "backup") in >> backup;
        else if (key == "retired") in >> o->retired;
        else if (key == "partial") in >> o->partial;
        else return false;
    }
    // Class numbers outside their enums' ranges are refused before the casts.
    if (!in || boot2 < 0 || boot2 > static_cast<int>(Boot2::kUnrepairable) || backup < 0 ||
        backup > static_cast<int>(Backup::kUnknown))
        return false;
    o->boot2 = static_cast<Boot2>(boot2);
    o->backup = static_cast<Backup>(backup);
    o->log = text.substr(end + 2);
    return true;
}

void ForkEach(const Recording &rec, ImageBuilder &builder, const std::vector<uint32_t> &disks,
              const std::vector<const State *> &states, unsigned jobs, const std::string &work_dir,
              const std::function<std::string(size_t, const std::map<std::string, std::string> &)> &child,
              const std::function<void(size_t, const std::string &, int)> &done)
{
    std::map<pid_t, Running> running;
    auto reap = [&] {
        int status = 0;
        pid_t pid;
        // Waits for any child, retrying after signals. An error, or a pid this loop did not start,
        // throws.
        while ((pid = waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
        }
        auto it = running.find(pid);
        if (pid < 0 || it == running.end()) throw std::runtime_error(std::string("waiting for a rerun: ") + strerror(errno));
        std::string text;  // stays empty when there is no outcome
        // The outcome is read before the folder, and with it the images, is removed.
        vexa::sandbox::detail::GetFile(it->second.dir + "/outcome", &text);
        std::error_code ec;
        std::filesystem::remove_all(it->second.dir, ec);
        const size_t index = it->second.index;
        running.erase(it);
        done(index, text, status);
    };
    for (size_t i = 0; i < states.size(); ++i) {
        while (running.size() >= std::max(jobs, 1u)) reap();
        const State &s = *states[i];
        // The folder name carries the index and the state id, so each state gets a folder of its
        // own.
        Running r{i, work_dir + "/rerun-" + std::to_string(i) + "-" + std::to_string(s.id)};
        if (mkdir(r.dir.c_str(), 0700) != 0) throw std::runtime_error(r.dir + ": " + strerror(errno));
        vexa::UniqueFd dirfd(open(r.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dirfd) throw std::runtime_error(r.dir + ": " + strerror(errno));
        std::map<std::string, std::string> images;
        for (uint32_t d : disks) {
            const RecDisk &disk = rec.disks()[d];
            std::string error;
            // The images are built in this process before the fork, so the builder is only ever
            // used here.
            if (!builder.BuildDisk(d, KeptWrites(disk, s.disks[d]), dirfd.get(), disk.name + ".img", &error))
                throw std::runtime_error(error);
            images[disk.name] = r.dir + "/" + disk.name + ".img";
        }
        // Flushed so that buffered output is not written a second time by the child.
        fflush(stdout);
        fflush(stderr);
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
        if (pid == 0) {
            // The appliance goes with this child, and the child with the explorer.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // _exit skips the exit handlers and stdio inherited from the explorer. The status is 0
            // only when the outcome file was written.
            _exit(WriteAt(AT_FDCWD, (r.dir + "/outcome").c_str(), child(i, images)) ? 0 : 1);
        }
        running.emplace(pid, std::move(r));
    }
    while (!running.empty()) reap();
}

void RerunAll(const Recording &rec, ImageBuilder &builder, const Inspector &inspector, const RerunSetup &setup,
              const std::vector<const State *> &states, unsigned jobs, const std::string &work_dir,
              const std::function<void(const State &, const Outcome &)> &done)
{
    ForkEach(
        rec, builder, setup.disks, states, jobs, work_dir,
        [&](size_t, const std::map<std::string, std::string> &images) {
            return Encode(RunInAppliance(setup, inspector, images));
        },
        [&](size_t i, const std::string &text, int status) {
            Outcome o;
            // A child that died or wrote no outcome gets a default Outcome, with started false,
            // and its raw wait status in the log.
            if (!Decode(text, &o))
                o.log = "the rerun's child ended with status " + std::to_string(status) + " and no outcome\n";
            done(*states[i], o);
        });
}

std::string KeptScenario(const Recording &rec, const RerunSetup &setup, const std::string &dir)
{
    std::string text = setup.scenario_text;
    // Makes sure the appended lines start on a line of their own.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "# the disks as the power cut left them (\"/tmp\" starts empty, as after a boot)\n";
    // One image line per rerun disk; for example, disk "vol" and dir "/k" give "image vol =
    // /k/vol.img".
    for (uint32_t d : setup.disks) text += "image " + rec.disks()[d].name + " = " + dir + "/" + rec.disks()[d].name + ".img\n";
    return text;
}

}  // namespace crashstates
