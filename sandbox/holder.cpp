/* The holder: the process that builds the appliance inside a private mount and IPC namespace
 * and keeps it alive for the test. Everything it makes (mounts, loop devices, semaphores of
 * the appliance) lives and dies with that namespace and the holder's descriptors. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "holder_disks.h"
#include "internal.h"

namespace vexa::sandbox::detail {

namespace {

std::string Size(uint64_t mib) { return std::to_string(mib) + "M"; }

/* Ends every process still living in this mount namespace but the holder (and SPARE). */
void Sweep(pid_t spare = -1)
{
    char own[64] = {};
    if (readlink("/proc/self/ns/mnt", own, sizeof own - 1) <= 0) return;
    pid_t self = getpid();
    for (int pass = 0; pass < 100; ++pass) {
        int found = 0;
        DIR *proc = opendir("/proc");
        if (!proc) return;
        while (struct dirent *e = readdir(proc)) {
            pid_t pid = atoi(e->d_name);
            if (pid <= 0 || pid == self || pid == spare) continue;
            char ns[64] = {};
            std::string link = std::string("/proc/") + e->d_name + "/ns/mnt";
            if (readlink(link.c_str(), ns, sizeof ns - 1) <= 0 || strcmp(ns, own) != 0) continue;
            kill(pid, SIGKILL);
            ++found;
        }
        closedir(proc);
        if (!found) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/* The scenario with its host copies and stand-ins turned into files, folders and links. */
Scenario ExpandScenario(const Scenario &given)
{
    Scenario expanded = given;
    std::string error;
    if (!expanded.ReadCopies(&error)) throw std::runtime_error(error);
    /* stand-ins are files like any other: in the /usr layer, on a volume or in the root */
    for (const auto &path : given.standins)
        expanded.files[path] = File(StandinScript(BaseName(Normalise(path))), 0755);
    return expanded;
}

/* The build's programs that run inside: copied (so that no host device shows in the mount
 * table), and read before the host's /tmp, where a build may live, is hidden. */
std::map<std::string, std::string> ReadBuildPrograms(const std::string &bin_dir)
{
    std::map<std::string, std::string> programs;
    for (const char *program : {"sandbox-standin", "patchtool", "updater-status"}) {
        std::string binary;
        if (GetFile(bin_dir + "/" + program, &binary)) programs[program] = binary;
    }
    return programs;
}


/* The work space hides the host's /tmp in this namespace only. */
WorkSpace MakeWorkSpace(const std::string &token)
{
    Mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700");
    WorkSpace w;
    w.ws = "/tmp/" + token;
    w.img = w.ws + "/img/" + token;
    w.root = w.ws + "/root";
    w.layer = w.ws + "/usr";
    MakeDirs(w.root);
    MakeDirs(w.ws + "/img");
    Mount("tmpfs", w.root, "tmpfs", 0, "mode=0755");
    return w;
}

/* The root's skeleton, merged-/usr style. */
void MakeRootSkeleton(const std::string &root, const Scenario &s)
{
    for (const char *d : {"etc", "etc.defaults", "var/log", "var/packages", "var/services", "run", "tmp", "dev",
                          "proc", "sys", "root", "usr", ".sandbox/bin", ".sandbox/calls", ".sandbox/status",
                          ".sandbox/output", ".sandbox/peek"})
        MakeDirs(root + "/" + d);
    if (!s.installer) MakeDirs(root + "/initrd");
    for (const char *l : {"bin", "sbin", "lib", "lib64"})
        Check(symlink((std::string("usr/") + l).c_str(), (root + "/" + l).c_str()) == 0, "symlink");
    for (const char *f : {"passwd", "group", "ld.so.cache", "nsswitch.conf", "hosts", "localtime"}) {
        std::string text;
        if (GetFile(std::string("/etc/") + f, &text)) PutFile(root + "/etc/" + f, text);
    }
    Check(symlink("../proc/self/mounts", (root + "/etc/mtab").c_str()) == 0, "symlink mtab");
}

/* The fixed stand-ins, the build's programs and "/usr/bin/cksum" (patchtool's, or until that
 * exists GNU cksum, which prints the same CRC, size and name by default). */
void PlaceFixedPrograms(const WorkSpace &w, const std::map<std::string, std::string> &programs)
{
    for (const char *p : {"/usr/sbin/insmod", "/usr/sbin/rmmod", "/usr/sbin/sfdisk", "/usr/bin/pg_dumpall"})
        PutFile(w.layer + (p + 4), StandinScript(BaseName(p)), 0755);
    for (const auto &[name, binary] : programs) PutFile(w.root + "/.sandbox/bin/" + name, binary, 0755);
    if (access((w.root + "/.sandbox/bin/patchtool").c_str(), X_OK) == 0) {
        PutFile(w.layer + "/bin/cksum", "#!/bin/sh\nexec /.sandbox/bin/patchtool cksum \"$@\"\n", 0755);
        return;
    }
    std::string gnu;
    Check(GetFile("/usr/bin/cksum", &gnu), "read /usr/bin/cksum");
    PutFile(w.root + "/.sandbox/gnu-cksum", gnu, 0755);
    PutFile(w.layer + "/bin/cksum", "#!/bin/sh\nif [ \"$1\" = -o ]; then shift 2; fi\nexec /.sandbox/gnu-cksum \"$@\"\n",
            0755);
}

/* Files of the root placed once every mount is in. */
using LaterFiles = std::vector<std::pair<std::string, File>>;

/* /usr: the host's, read-only, under a layer holding the fixed stand-ins and the scenario's files
 * there. Returns the scenario's files that go elsewhere but on an ext4 volume. */
LaterFiles MakeUsr(const WorkSpace &w, const Scenario &s, const std::map<std::string, std::string> &programs)
{
    MakeDirs(w.layer + "/vexa");
    MakeDirs(w.layer + "/lib/modules");
    PlaceFixedPrograms(w, programs);
    LaterFiles later;
    for (const auto &[path, file] : s.files) {
        std::string p = Normalise(path), rel;
        if (const Volume *v = VolumeOf(s, p, &rel); v && v->ext4) continue;
        if (InUsrLayer(p)) PutFile(w.layer + p.substr(4), file.content, file.mode);
        else later.emplace_back(p, file);
    }
    Mount("overlay", w.root + "/usr", "overlay", MS_RDONLY, "lowerdir=" + w.layer + ":/usr");
    Mount("tmpfs", w.root + "/usr/vexa", "tmpfs", 0, "mode=0755");
    Mount("tmpfs", w.root + "/usr/lib/modules", "tmpfs", 0, "mode=0755");
    return later;
}

/* The character devices and standard links every program expects in /dev. */
void MakeStandardDevices(const std::string &dev)
{
    Node(dev + "/null", S_IFCHR | 0666, makedev(1, 3));
    Node(dev + "/zero", S_IFCHR | 0666, makedev(1, 5));
    Node(dev + "/full", S_IFCHR | 0666, makedev(1, 7));
    Node(dev + "/random", S_IFCHR | 0666, makedev(1, 8));
    Node(dev + "/urandom", S_IFCHR | 0666, makedev(1, 9));
    Node(dev + "/tty", S_IFCHR | 0666, makedev(5, 0));
    MakeDirs(dev + "/shm");
    chmod((dev + "/shm").c_str(), 01777);
    MakeDirs(dev + "/pts");
    symlink("/proc/self/fd", (dev + "/fd").c_str());
    symlink("/proc/self/fd/0", (dev + "/stdin").c_str());
    symlink("/proc/self/fd/1", (dev + "/stdout").c_str());
    symlink("/proc/self/fd/2", (dev + "/stderr").c_str());
}

/* /dev with the appliance's block devices: boot partitions, the system disk and its partitions
 * ("/dev/md0" is partition 1), and "/dev/md2".. for the ext4 volumes, whose names it returns. */
std::vector<std::string> MakeDev(const std::string &root, const Scenario &s, const std::pair<Loop, Loop> &boot,
                                 const Loop &disk, const VolumeLoops &ext4_volumes)
{
    const std::string dev = root + "/dev";
    Mount("tmpfs", dev, "tmpfs", MS_NOSUID, "mode=0755");
    MakeStandardDevices(dev);
    Node(dev + "/vexaboot1", S_IFBLK | 0600, boot.first.dev);
    Node(dev + "/vexaboot2", S_IFBLK | 0600, boot.second.dev);
    Node(dev + "/sda", S_IFBLK | 0600, disk.dev);
    for (size_t i = 1; i <= s.disk.partitions.size(); ++i) {
        dev_t part = PartitionDev(disk.number, static_cast<int>(i));
        Node(dev + "/sda" + std::to_string(i), S_IFBLK | 0600, part);
        if (i == 1) Node(dev + "/md0", S_IFBLK | 0600, part);
    }
    int md = 2;
    std::vector<std::string> volume_nodes;
    for (const auto &[v, loop] : ext4_volumes) {
        std::string node = "/dev/md" + std::to_string(md++);
        Node(root + node, S_IFBLK | 0600, loop.dev);
        volume_nodes.push_back(node);
    }
    return volume_nodes;
}

/* proc, with a small tmpfs over /proc/sys/kernel for the appliance's kernel files; /sys; /tmp. */
void MakeKernelFiles(const std::string &root, const Scenario &s)
{
    Mount("proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    const std::string kernel = root + "/proc/sys/kernel";
    Mount("tmpfs", kernel, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0555,size=1M");
    /* what the C library and the credential tools read there; the semaphore limits, which a
     * process writes for the IPC namespace it is in, the appliance's */
    for (const char *name : {"ngroups_max", "cap_last_cap", "sem"}) {
        std::string host = std::string("/proc/sys/kernel/") + name;
        if (access(host.c_str(), F_OK) != 0) continue;
        PutFile(kernel + "/" + name, "", 0444);
        Mount(host, kernel + "/" + name, nullptr, MS_BIND);
    }
    if (s.hw_version) PutFile(kernel + "/vexa_hw_version", *s.hw_version, 0444);
    Check(mkfifo((kernel + "/vexa_install_flag").c_str(), 0644) == 0, "mkfifo install flag");

    Mount("tmpfs", root + "/sys", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1M");
    if (s.bios_version) PutFile(root + "/sys/class/dmi/id/bios_version", *s.bios_version, 0444);
    Mount("tmpfs", root + "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
}

/* tmpfs data volumes, filled before a read-only one is closed. */
void MakeTmpfsVolumes(const std::string &root, const Scenario &s, const LaterFiles &later)
{
    for (const auto &v : s.volumes) {
        MakeDirs(root + v.path);
        if (v.ext4) continue;
        std::string opts = "mode=0755,size=" + Size(v.size_mib);
        Mount("tmpfs", root + v.path, "tmpfs", MS_NOSUID | MS_NODEV, opts);
        PutFiles(root + v.path, v.files);
        for (const auto &[path, file] : later) {
            std::string rel;
            if (VolumeOf(s, path, &rel) == &v) PutFile(root + path, file.content, file.mode);
        }
        PlaceFoldersAndLinks(s, &v, root + v.path);
        if (v.read_only)
            Mount("tmpfs", root + v.path, nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, opts);
    }
}

/* The running system's own files, the scenario's files, folders and links off the volumes, and
 * what the stand-ins answer. */
void PlaceRootFiles(const std::string &root, const Scenario &s, const LaterFiles &later)
{
    if (s.version) PutFile(root + "/etc.defaults/VERSION", *s.version);
    if (s.vexainfo) PutFile(root + "/etc.defaults/vexainfo.conf", *s.vexainfo);
    for (const auto &p : s.packages) PutFile(root + "/var/packages/" + p + "/enabled", "");
    MakeTmpfsVolumes(root, s, later);
    for (const auto &[path, file] : later) {
        std::string rel;
        if (!VolumeOf(s, path, &rel)) PutFile(root + path, file.content, file.mode);
    }
    PlaceFoldersAndLinks(s, nullptr, root);
    for (const auto &[name, code] : s.exit_codes)
        PutFile(root + "/.sandbox/status/" + name, std::to_string(code) + "\n");
    for (const auto &[name, text] : s.outputs) PutFile(root + "/.sandbox/output/" + name, text);
}

/* Closed in: from here on paths are the appliance's. The ext4 volumes are mounted at their
 * places and the test's log socket is bound at "/dev/log". */
void CloseIn(const std::string &root, const VolumeLoops &ext4_volumes, const std::vector<std::string> &volume_nodes,
             int log_socket)
{
    Check(chroot(root.c_str()) == 0 && chdir("/") == 0, "chroot");
    for (size_t i = 0; i < ext4_volumes.size(); ++i) {
        const Volume &v = *ext4_volumes[i].first;
        Mount(volume_nodes[i], v.path, "ext4", (v.read_only ? MS_RDONLY : 0) | (v.sync ? MS_SYNCHRONOUS : 0));
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    Check(bind(log_socket, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0, "bind /dev/log");
    chmod("/dev/log", 0666);
    close(log_socket);
}

void Build(const HolderSetup &setup, std::vector<Loop> *loops, Recorder *recorder)
{
    const Scenario s = ExpandScenario(*setup.scenario);
    Check(unshare(CLONE_NEWNS | CLONE_NEWIPC) == 0, "unshare");
    Check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make / private");
    const auto programs = ReadBuildPrograms(setup.bin_dir);
    /* the recording folder is the host's: opened before the host's /tmp is hidden */
    const Fd rec(s.record.empty() ? -1 : OpenRecordFolder(s.record));
    GivenImages given;
    OpenGivenImages(s, &given);
    const WorkSpace w = MakeWorkSpace(setup.token);

    Images images;
    MakeBootImages(w, s, given, &images);
    MakeSystemDiskImage(w, s, given, &images);
    MakeExt4VolumeImages(w, s, given, &images);
    CheckGivenNames(given, images);
    std::string served;  /* where the loop devices' files are, when not the images themselves */
    if (rec.get() >= 0) {
        served = w.root + "/.sandbox/disks";
        MakeDirs(served);
        StartRecorder(rec.get(), images, served, w.ws + "/fusectl", recorder);
    }
    const Devices dev = AttachImages(s, images, served, loops);

    MakeRootSkeleton(w.root, s);
    const LaterFiles later = MakeUsr(w, s, programs);
    const std::vector<std::string> volume_nodes = MakeDev(w.root, s, dev.boot, dev.disk, dev.volumes);
    MakeKernelFiles(w.root, s);
    PlaceRootFiles(w.root, s, later);
    CloseIn(w.root, dev.volumes, volume_nodes, setup.log_socket);
}

}  // namespace

void HolderMain(const HolderSetup &setup)
{
    /* Nothing else of the test process stays open here: another sandbox's control pipe or
     * namespace held by this holder would keep that one alive. */
    std::vector<int> keep = {setup.ctrl_read, setup.status_write, setup.log_socket};
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (int fd : keep) {
        if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    close_range(from, ~0U, 0);
    /* Away from the terminal's signals: the appliance ends when the test process lets go. */
    setsid();
    signal(SIGPIPE, SIG_IGN);
    std::vector<Loop> loops;
    Recorder recorder;
    std::string report;
    int rc = 0;
    try {
        Build(setup, &loops, &recorder);
        report = "ok";
        for (const auto &l : loops) report.append(" ").append(std::to_string(l.number));
        report += "\n";
    } catch (const std::exception &e) {
        report = std::string("error: ") + e.what() + "\n";
        rc = 1;
    }
    WriteAll(setup.status_write, report);
    close(setup.status_write);
    if (rc == 0) {
        char c;
        for (;;) {
            ssize_t n = read(setup.ctrl_read, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        /* the file systems on a recording disk end while it serves: their last writes reach it */
        Sweep(recorder.pid);
        UnmountDisks(&recorder);
    }
    /* The recording disk ends before what is left inside: then nothing can wait on it. */
    EndRecorder(&recorder);
    if (rc == 0) Sweep();
    /* Loop devices detach themselves when these last descriptors close and the namespace's
     * mounts are gone. */
    for (const auto &l : loops) close(l.fd);
    _exit(rc);
}

}  // namespace vexa::sandbox::detail
