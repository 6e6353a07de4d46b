/* The appliance sandbox: a simulated appliance made of real kernel parts (private mount and
 * IPC namespace, loop devices, ext2/ext4 images, tmpfs) in which the real programs run at the
 * appliance's fixed paths. Test infrastructure only: nothing here is product code. */
#ifndef VEXA_SANDBOX_H
#define VEXA_SANDBOX_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexa::sandbox {

/* The contents and mode of one file laid out in the sandbox. */
struct File {
    File() = default;
    File(std::string text, mode_t m = 0644) : content(std::move(text)), mode(m) {}
    File(const char *text, mode_t m = 0644) : content(text), mode(m) {}
    std::string content;
    mode_t mode = 0644;
};
/* Path (absolute in the appliance, or relative to a partition/volume/folder) -> file. */
using Files = std::map<std::string, File>;

/* A data volume. */
struct Volume {
    std::string path = "/volume1";  /* mount point */
    uint64_t size_mib = 64;
    bool read_only = false;
    bool ext4 = false;              /* loop device with ext4; tmpfs otherwise */
    Files files;                    /* relative to the mount point */
    /* ext4 mounted "sync": each write reaches the disk as it is made, so that a recording shows
     * a file rewritten in place (the progress record) when it is written, not at writeback */
    bool sync = false;
};

/* One primary partition of the system disk, in 512-byte sectors. */
struct Partition {
    uint64_t start = 0;
    uint64_t sectors = 0;  /* 0: up to the end of the disk */
    unsigned type = 0x83;
};

/* The system disk: "/dev/sda", "/dev/sda1".."/dev/sdaN", with "/dev/md0" being partition 1. */
struct Disk {
    uint64_t size_mib = 64;          /* the image is sparse: a large disk costs little */
    std::vector<Partition> partitions = {{2048, 81920, 0x83}, {83968, 16384, 0x82}, {100352, 0, 0x83}};
    uint64_t root_fs_mib = 32;       /* the ext4 in partition 1 may be smaller than the partition */
    bool root_fs = true;             /* false: partition 1 holds no file system */
    bool copy_running_etc = true;    /* give the disk's root the running system's /etc.defaults files */
    Files files;                     /* absolute paths in the disk's root */
};

/* What the appliance is before the test runs anything. */
struct Scenario {
    std::optional<std::string> version;   /* "/etc.defaults/VERSION" */
    std::optional<std::string> vexainfo;  /* "/etc.defaults/vexainfo.conf" */
    Files files;                           /* more files of the running system, absolute paths */
    std::vector<std::string> dirs;         /* empty folders, absolute paths */
    std::map<std::string, std::string> links;  /* symbolic links: absolute path -> target */
    /* Host files or folders copied in (modes kept): appliance path -> host path. Read before the
     * appliance is built, so they may lie anywhere on the host. */
    std::map<std::string, std::string> copies;
    std::vector<std::string> packages;     /* enabled packages: "/var/packages/NAME/enabled" */
    std::vector<Volume> volumes = {Volume{}};
    Files boot1;                           /* factory partition "/dev/vexaboot1" */
    Files boot2;                           /* boot partition "/dev/vexaboot2" */
    uint64_t boot_mib = 8;
    Disk disk;
    /* Recording stand-ins placed at these absolute paths besides the fixed ones ("/sbin/insmod",
     * "/sbin/rmmod", "/sbin/sfdisk", "/usr/bin/pg_dumpall"), for programs whose presence matters:
     * the NCQ script, the PostgreSQL start scripts, the cluster tools. */
    std::vector<std::string> standins;
    std::map<std::string, int> exit_codes;       /* stand-in name (base name) -> exit status */
    std::map<std::string, std::string> outputs;  /* stand-in name -> what it prints */
    std::optional<std::string> hw_version;       /* "/proc/sys/kernel/vexa_hw_version", exact bytes */
    std::optional<std::string> bios_version;     /* "/sys/class/dmi/id/bios_version", exact bytes */
    bool installer = false;                      /* installer environment: no "/initrd" */
    /* Host folder of a recording of the disks (created when missing; see sandbox/README.md,
     * "Recording disk"); empty: none. When set, every block device (boot partitions, system
     * disk, ext4 volumes) lies on a file served by the recording FUSE program at
     * "/.sandbox/disks", which logs every write and flush, from the disks as built on until
     * the appliance ends (RecordFromHere starts afresh, StopRecording ends it). */
    std::string record;
    /* Disks that start as given host image files instead of being built: disk name ("boot1",
     * "boot2", "disk", or an ext4 volume's mount path joined by '-', as a recording names them)
     * -> host file, copied in (the file itself is never changed). The disks as a recording or a
     * crash state left them: the scenario's files for those disks are not laid out. */
    std::map<std::string, std::string> images;

    /* Reads the small text format of the front end (see sandbox/README.md). Returns false and
     * a message naming the line on a malformed text. */
    static bool Parse(const std::string &text, Scenario *out, std::string *error);
    static bool Load(const std::string &path, Scenario *out, std::string *error);
    /* Reads the host copies into the scenario's own files, folders and links (copies then
     * empty), so that it needs no host file any more: for a process that is about to hide the
     * host's /tmp, where they may lie. Returns false with the reason on an unreadable one. */
    bool ReadCopies(std::string *error);
};

/* A patch folder laid out by a test. */
struct PatchFolder {
    Files files;                      /* relative names -> contents */
    bool updater = true;              /* copy build/bin/updater in as "upd@te" */
    std::vector<std::string> standins; /* recording stand-ins in the folder ("uboot_do_upd.sh", "H2OFFT-Lx64") */
    bool checksum = false;            /* write "checksum.vexa" with patchtool after laying out */
};

struct RunOptions {
    std::string cwd = "/";
    std::vector<std::string> env;     /* NAME=VALUE added to the clean environment */
    std::string input;                /* standard input */
    bool inherit_stdio = false;       /* the command uses the caller's terminal */
    /* Start only: the command's standard output goes to this descriptor of the caller (the write
     * end of a pipe the caller reads as the command writes) instead of being discarded. */
    int output_fd = -1;
    std::chrono::seconds timeout{600};
};

struct RunResult {
    int exit_status = -1;   /* exit code, or 128 + signal */
    bool timed_out = false;
    std::string out, err;
};

/* One system log message. */
struct LogLine {
    int priority = 0;       /* LOG_ERR ... */
    int facility = 0;       /* LOG_USER, LOG_AUTH ... (already shifted, as in syslog.h) */
    std::string tag;        /* identity, "upd@te" */
    std::string message;    /* text after "tag: " */
    std::string raw;
};

/* One call of a recording stand-in. */
struct Call {
    std::string cwd;
    std::string path;              /* how it was started ($0) */
    std::vector<std::string> args; /* without the program name */
};

/* True when this process may build sandboxes (root, namespaces, loop devices, tools); otherwise
 * false with the reason. */
bool Available(std::string *why);

/* Where the build's programs are (build/bin): $VEXA_BIN_DIR, else the build tree's. */
std::string BinDir();
/* For a program of the build's bin folder (the front end, the demo, the explorer): sets
 * $VEXA_BIN_DIR, unless given, to the folder it runs from, so that it takes the programs beside
 * it wherever the build lies or was moved. */
void UseBinDirOfThisProgram();

class Sandbox;

/* A program or function started in the background inside the appliance. Ends (killed) with
 * the object unless waited for; must not outlive its Sandbox. */
class Process {
public:
    Process() = default;
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    ~Process();
    int Wait();               /* exit status, or 128 + signal; drains the appliance's log meanwhile */
    bool Running();
    void Signal(int sig);
    pid_t Pid() const { return pid_; }

private:
    friend class Sandbox;
    Process(Sandbox *sandbox, pid_t pid) : sandbox_(sandbox), pid_(pid) {}
    void End();
    Sandbox *sandbox_ = nullptr;
    pid_t pid_ = -1;
    int status_ = -1;
};

class Sandbox {
public:
    explicit Sandbox(const Scenario &scenario);  /* throws std::runtime_error on failure */
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    /* Runs COMMAND (absolute path inside the appliance, or a name found along PATH there). */
    RunResult Run(const std::vector<std::string> &command, const RunOptions &options = {});

    /* Runs FN in a child process inside the appliance (its mounts, semaphores, /dev/log) and
     * returns FN's result as exit status (0..255; 128 + signal when it dies). Lets a test call
     * library functions at the appliance's fixed paths without a program around them. */
    int RunFunction(const std::function<int()> &fn);
    /* The same in the background (a lock holder, a second user of the boot device ...). The
     * program's output is discarded, or goes to options.output_fd. */
    Process Start(const std::vector<std::string> &command, const RunOptions &options = {});
    Process StartFunction(const std::function<int()> &fn);

    /* Files of the running appliance (absolute paths as seen inside). */
    std::optional<std::string> ReadFile(const std::string &path) const;
    bool Exists(const std::string &path) const;
    bool IsDir(const std::string &path) const;
    std::vector<std::string> List(const std::string &dir) const;      /* names, sorted */
    std::map<std::string, std::string> Tree(const std::string &dir) const; /* relative path -> bytes; dirs end in "/" */
    void WriteFile(const std::string &path, const File &file);
    void MakeDir(const std::string &path, mode_t mode = 0755);
    void Symlink(const std::string &target, const std::string &path);
    void Remove(const std::string &path);  /* a file, a link or an empty folder; no error when absent */

    /* Lays out a patch folder at DIR (created); returns the path of "upd@te" inside. */
    std::string WritePatch(const std::string &dir, const PatchFolder &patch);

    /* Contents of a boot partition (1: factory, 2: boot) as its file system holds them now. */
    std::map<std::string, std::string> BootFiles(int partition) const;

    std::vector<LogLine> LogLines();
    std::vector<std::string> LogMessages();  /* the message texts only */
    void ClearLog();
    std::vector<Call> Calls(const std::string &standin) const;
    void SetExitCode(const std::string &standin, int status);
    std::string InstallFlagWrites();   /* every byte written to the install flag, in order */
    /* Value of the boot semaphore (key 0x09335808) in the appliance, or -1 when absent. */
    int SemaphoreValue(key_t key = 0x09335808) const;

    /* Recording disk (Scenario::record). RecordFromHere runs "/bin/sync" inside, then starts the
     * recording afresh from the disks as they are now: their images become REC/base, and
     * REC/events and REC/data begin empty (lay out a patch first: it is then durable in the
     * base). StopRecording: nothing more is recorded; the disks keep working. Both throw
     * std::runtime_error when the scenario records nothing or the recorder refuses. */
    void RecordFromHere();
    void StopRecording();

    const std::vector<int> &LoopDevices() const { return loops_; }  /* loop numbers in use */
    const std::string &Token() const { return token_; }             /* names our images carry */
    pid_t HolderPid() const { return holder_; }

private:
    friend class Process;
    pid_t ForkInside(const std::function<int()> &fn, const std::string &cwd = "/");
    int WaitDraining(pid_t pid, bool block);  /* -1 while still running (when not blocking) */
    void Teardown();
    void Drain();
    int Resolve(const std::string &path, int flags, mode_t mode = 0) const;
    void RecorderCommand(const std::string &command);
    /* Runs FN in a child that entered the appliance (with a private copy of its mounts when
     * asked); returns what FN wrote to the descriptor it is given. */
    std::string Inside(const std::function<void(int)> &fn, bool private_mounts) const;

    Scenario scenario_;
    std::string token_;
    pid_t holder_ = -1;
    int ctrl_ = -1;       /* write end; the holder ends the appliance when it closes */
    int root_ = -1;       /* the appliance's root, as an O_PATH descriptor */
    int mntns_ = -1, ipcns_ = -1;
    int log_ = -1;        /* the datagram socket bound at the appliance's /dev/log */
    int flag_ = -1;       /* read end of the install-flag FIFO */
    std::vector<int> loops_;
    std::vector<LogLine> log_lines_;
    std::string flag_bytes_;
};

/* Files of the places a run changes: each boot partition ("boot1", "boot2"), each volume, "/tmp",
 * "/var/log", "/etc.defaults". */
using Snapshot = std::map<std::string, std::map<std::string, std::string>>;
Snapshot TakeSnapshot(Sandbox &sandbox);
/* Added, removed and changed files between two snapshots, one per line. */
std::string DescribeChanges(const Snapshot &before, const Snapshot &after);
/* Exit status, log lines, stand-in calls, install-flag writes and semaphore after a run. */
std::string DescribeRun(Sandbox &sandbox, const RunResult &result);
/* BYTES with line ends and other control or non-ASCII bytes escaped ("\\n", "\\x1b"), for a
 * terminal or a log. */
std::string Printable(const std::string &bytes);

}  // namespace vexa::sandbox

#endif
