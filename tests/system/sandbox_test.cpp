/* The appliance sandbox itself: its parts are real and its records are right. */
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "host_folder.h"
#include "host_program.h"
#include "sample_appliance.h"
#include "system_test.h"

using namespace vexa::sandbox;

namespace {

class SandboxTest : public vexa::test::SystemTest {};

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Collapses every run of whitespace into one space and trims the ends, so sfdisk's column padding
// does not affect the comparison.
std::string Squeeze(const std::string &text)
{
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

bool Contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/* POSIX cksum CRC, the plain bitwise way. */
uint32_t PosixCrc(const std::string &data)
{
    // MSB-first CRC with polynomial 0x04C11DB7, as in POSIX cksum: each byte is XORed into the top
    // eight bits, then shifted out bit by bit.
    uint32_t crc = 0;
    auto feed = [&](unsigned char byte) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    };
    for (unsigned char c : data) feed(c);
    // Appends the length as bytes, least significant first, until none remain. For example, 70003
    // bytes (0x11173) feeds 0x73, 0x11 and 0x01, while an empty file feeds no length byte at all.
    for (size_t n = data.size(); n; n >>= 8) feed(static_cast<unsigned char>(n & 0xff));
    // The final complement gives cksum's printed value. For empty input the register stays 0, so
    // the result is 0xFFFFFFFF.
    return ~crc;
}

Scenario Appliance() { return vexa::test::SampleAppliance(); }

/* A host file, whole. */
std::string Host(const std::string &path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

/* The host's loop devices attached to files of the sandbox with TOKEN. */
std::set<std::string> LoopsOf(const std::string &token)
{
    std::set<std::string> loops;
    if (DIR *d = opendir("/sys/block")) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            std::string backing = Host("/sys/block/" + name + "/loop/backing_file");
            // Both conditions are checked together, so a loop entry whose backing path lacks the
            // token, or an unattached loop with an empty backing path, is skipped.
            if (name.rfind("loop", 0) == 0 && backing.find(token) != std::string::npos) loops.insert(name);
        }
        closedir(d);
    }
    return loops;
}

}  // namespace

TEST_F(SandboxTest, MountTableIsTheAppliances)
{
    Sandbox sb(Appliance());
    RunResult r = sb.Run({"/bin/cat", "/proc/mounts"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Keeps the device, mount point and type, but only the first two characters of the options
    // ("rw" or "ro"), because the remaining options can vary.
    auto fields = [](const std::string &line) {
        std::istringstream in(line);
        std::string dev, at, type, opts;
        in >> dev >> at >> type >> opts;
        return dev + " " + at + " " + type + " " + opts.substr(0, 2);
    };
    std::vector<std::string> mounts;
    for (const auto &l : Lines(r.out)) mounts.push_back(fields(l));
    for (const char *m : {"tmpfs / tmpfs rw", "overlay /usr overlay ro", "proc /proc proc rw", "tmpfs /tmp tmpfs rw",
                          "tmpfs /dev tmpfs rw", "tmpfs /volume1 tmpfs rw", "/dev/md2 /volume2 ext4 ro",
                          "tmpfs /volumeUSB1 tmpfs ro", "/dev/md3 /volume3 ext4 rw"})
        EXPECT_TRUE(Contains(mounts, m)) << m << " missing in\n" << r.out;
    // "/dev/vda" appearing in the table would mean the host's own disk mount leaked into the
    // sandbox's view.
    EXPECT_EQ(r.out.find("/dev/vda"), std::string::npos) << "a host mount shows inside:\n" << r.out;
    /* the test reads the same table */
    EXPECT_EQ(sb.ReadFile("/proc/mounts"), r.out);
    // The test reads both /proc/mounts and /proc/self/mounts through the sandbox, and both must
    // equal what a program inside printed.
    EXPECT_EQ(sb.ReadFile("/proc/self/mounts"), r.out);

    /* a mount made inside shows inside, under the device name it was given */
    r = sb.Run({"/bin/sh", "-c", "mkdir -p /tmpRoot && /bin/mount /dev/sda1 /tmpRoot && cat /proc/mounts"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("/dev/sda1 /tmpRoot ext4 rw"), std::string::npos) << r.out;
    // The mount made inside reaches the disk's first partition, whose VERSION file is the
    // scenario's version text.
    EXPECT_EQ(sb.ReadFile("/tmpRoot/etc.defaults/VERSION"), *Appliance().version);
}

TEST_F(SandboxTest, ReadOnlyVolumesRefuseWrites)
{
    Scenario s = Appliance();
    s.files["/volume2/deep/file"] = File("on ext4", 0600);
    s.dirs = {"/volume2/empty", "/volumeUSB1/empty"};
    s.links = {{"/volume2/link", "deep/file"}, {"/volumeUSB1/link", "c.txt"}};
    Sandbox sb(s);
    for (const char *v : {"/volume2", "/volumeUSB1"}) {
        std::string vol = v;
        EXPECT_TRUE(sb.IsDir(vol + "/empty")) << v;
        // The links resolve within each read-only volume. The "/volumeUSB1" link points to the
        // seeded c.txt, so cat prints its content "gamma".
        EXPECT_EQ(sb.Run({"/bin/cat", vol + "/link"}).out, vol == "/volume2" ? "on ext4" : "gamma") << v;
    }
    struct Case {
        const char *volume;
        bool writable;
        const char *seeded;
        const char *content;
    } cases[] = {
        {"/volume1", true, "share/a.txt", "alpha"},
        {"/volume2", false, "b.txt", "beta"},
        {"/volumeUSB1", false, "c.txt", "gamma"},
        {"/volume3", true, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        std::string file = std::string(c.volume) + "/new.txt";
        RunResult r = sb.Run({"/bin/sh", "-c", "echo written > " + file});
        // The shell's exit status and the file's presence must both match the writable flag, so a
        // write that fails but still leaves a file is also caught.
        EXPECT_EQ(r.exit_status == 0, c.writable) << c.volume << ": " << r.err;
        EXPECT_EQ(sb.Exists(file), c.writable) << c.volume;
        if (c.seeded) {
            // Files seeded into read-only volumes are still readable after the write attempt.
            EXPECT_EQ(sb.ReadFile(std::string(c.volume) + "/" + c.seeded), c.content);
        }
    }
    /* the size asked for is the room there is */
    RunResult r = sb.Run({"/bin/sh", "-c", "dd if=/dev/zero of=/volume3/fill bs=1M count=32 2>&1"});
    // "/volume3" is created with 16 MiB, so a 32 MiB dd must run out of space and exit nonzero.
    EXPECT_NE(r.exit_status, 0) << "a 16 MiB volume took 32 MiB";
}

TEST_F(SandboxTest, SystemLogKeepsPriorityAndFacility)
{
    Sandbox sb(Appliance());
    int rc = sb.RunFunction([] {
        syslog(LOG_ERR, "%s:%d %s", "lib/boot/boot_lock.cpp", 42, "failed to mount");
        syslog(LOG_AUTH | LOG_WARNING, "credentials");
        // Two hundred debug lines plus the two above give 202 records. The size check below proves
        // that none were dropped while the socket queue was full.
        for (int i = 0; i < 200; ++i) syslog(LOG_DEBUG, "line %d", i);  /* more than the socket queue holds */
        return 7;
    });
    EXPECT_EQ(rc, 7);
    auto lines = sb.LogLines();
    ASSERT_EQ(lines.size(), 202u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_EQ(lines[0].facility, LOG_USER);
    EXPECT_EQ(lines[0].message, "lib/boot/boot_lock.cpp:42 failed to mount");
    EXPECT_FALSE(lines[0].tag.empty());
    EXPECT_EQ(lines[1].priority, LOG_WARNING);
    EXPECT_EQ(lines[1].facility, LOG_AUTH);
    // Index 201 is the last of the 202 records, so it holds loop value 199.
    EXPECT_EQ(lines[201].message, "line 199");

    /* a program's log too */
    RunResult r = sb.Run({"/usr/bin/logger", "-t", "upd@te", "-p", "user.info", "hello there"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    lines = sb.LogLines();
    // The logger line makes 203, and it must keep the tag and priority given on logger's command
    // line.
    ASSERT_EQ(lines.size(), 203u);
    EXPECT_EQ(lines.back().tag, "upd@te");
    EXPECT_EQ(lines.back().priority, LOG_INFO);
    EXPECT_EQ(lines.back().message, "hello there");
    sb.ClearLog();
    EXPECT_TRUE(sb.LogLines().empty());
}

TEST_F(SandboxTest, StandInsRecordCallsAndExitAsTold)
{
    Scenario s = Appliance();
    s.standins = {"/usr/vexa/etc/rc.d/J30DisableNCQ.sh", "/var/packages/Virtualization/target/bin/vexacccguest",
                  "/usr/vexa/bin/vexacccupgradeprepare", "/usr/libexec/vexa-tool", "/volume2/tools/on-ext4"};
    // Exit codes are keyed by the program's base name; a program without an entry exits 0.
    s.exit_codes = {{"rmmod", 3}, {"J30DisableNCQ.sh", 1}};
    s.outputs = {{"vexacccguest", "guests are down\n"}};
    s.dirs = {"/volume1/@database/pgsql"};
    s.links = {{"/var/services/pgsql", "/volume1/@database/pgsql"}};
    Sandbox sb(s);
    EXPECT_EQ(sb.Run({"/usr/bin/readlink", "/var/services/pgsql"}).out, "/volume1/@database/pgsql\n");
    EXPECT_TRUE(sb.IsDir("/var/services/pgsql"));
    sb.WritePatch("/volume1/patch", PatchFolder{{{"VERSION", "buildnumber=\"7400\"\n"}}, false,
                                                {"uboot_do_upd.sh", "H2OFFT-Lx64"}, false});
    sb.SetExitCode("H2OFFT-Lx64", 4);
    struct Case {
        std::vector<std::string> command;
        std::string cwd;
        int status;
        std::string out;
        std::string record;
        std::vector<std::string> args;
    } cases[] = {
        {{"/sbin/insmod", "/lib/modules/phy_alloc_0803_x64.ko"}, "/", 0, "", "insmod",
         {"/lib/modules/phy_alloc_0803_x64.ko"}},
        {{"/sbin/rmmod", "phy_alloc"}, "/", 3, "", "rmmod", {"phy_alloc"}},
        {{"/bin/sh", "/usr/vexa/etc/rc.d/J30DisableNCQ.sh"}, "/", 1, "", "J30DisableNCQ.sh", {}},
        {{"/var/packages/Virtualization/target/bin/vexacccguest", "-S"}, "/", 0, "guests are down\n", "vexacccguest",
         {"-S"}},
        {{"/usr/vexa/bin/vexacccupgradeprepare"}, "/", 0, "", "vexacccupgradeprepare", {}},
        {{"/usr/bin/pg_dumpall", "-U", "postgres", "a\tb\nc\\d"}, "/", 0, "", "pg_dumpall",
         {"-U", "postgres", "a\tb\nc\\d"}},
        {{"/bin/sh", "-c", "/bin/sh uboot_do_upd.sh"}, "/volume1/patch", 0, "", "uboot_do_upd.sh", {}},
        {{"/bin/sh", "-c", "./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N"}, "/volume1/patch", 4, "", "H2OFFT-Lx64",
         {"bios.ROM", "-BIOS", "-ALL", "-N"}},
    };
    for (const auto &c : cases) {
        RunOptions o;
        o.cwd = c.cwd;
        RunResult r = sb.Run(c.command, o);
        EXPECT_EQ(r.exit_status, c.status) << c.record << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.record;
        auto calls = sb.Calls(c.record);
        // Each case must add exactly one record under its name, holding the arguments without the
        // program path, plus the working directory.
        ASSERT_EQ(calls.size(), 1u) << c.record;
        EXPECT_EQ(calls[0].args, c.args) << c.record;
        EXPECT_EQ(calls[0].cwd, c.cwd) << c.record;
    }
    EXPECT_EQ(sb.Calls("vexacccupgradeprepare")[0].path, "/usr/vexa/bin/vexacccupgradeprepare");
    /* wherever they are: in the read-only /usr, on an ext4 volume */
    for (const char *p : {"/usr/libexec/vexa-tool", "/volume2/tools/on-ext4"}) {
        EXPECT_EQ(sb.Run({p, "x"}).exit_status, 0) << p;
        std::string name = p;
        // The record name is the part after the last slash, here "vexa-tool" and "on-ext4".
        EXPECT_EQ(sb.Calls(name.substr(name.rfind('/') + 1)).size(), 1u) << p;
    }
    /* absent stand-ins stay absent: the programs check for them */
    EXPECT_FALSE(sb.Exists("/usr/vexa/etc.defaults/rc.sysv/S20pgsql.sh"));
    EXPECT_FALSE(sb.Exists("/var/packages/Virtualization/target/bin/vexacccupgradeprepare"));
    EXPECT_TRUE(sb.Exists("/var/packages/IDrive/enabled"));
    sb.SetExitCode("insmod", 9);
    EXPECT_EQ(sb.Run({"/sbin/insmod", "x"}).exit_status, 9);
    // The earlier insmod call and this one make two records; SetExitCode changes only later runs.
    EXPECT_EQ(sb.Calls("insmod").size(), 2u);
}

TEST_F(SandboxTest, InstallFlagWritesAreRecordedInOrder)
{
    Sandbox sb(Appliance());
    int rc = sb.RunFunction([] {
        for (const char *c : {"1", "1", "0", "0"}) {
            // The descriptor is reopened for each digit, so every write is a separate event that
            // must be kept in order.
            int fd = open("/proc/sys/kernel/vexa_install_flag", O_RDWR);
            if (fd < 0 || write(fd, c, 1) != 1) return 1;
            close(fd);
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // The four writes are recorded as one string in write order: "1", "1", "0", "0".
    EXPECT_EQ(sb.InstallFlagWrites(), "1100");
    EXPECT_EQ(sb.Run({"/bin/sh", "-c", "printf 1 > /proc/sys/kernel/vexa_install_flag"}).exit_status, 0);
    // The test side gets no file at this path, even after the flag was written; InstallFlagWrites
    // is the only record of the writes.
    EXPECT_EQ(sb.ReadFile("/proc/sys/kernel/vexa_install_flag"), std::nullopt);
    EXPECT_EQ(sb.InstallFlagWrites(), "11001");
    EXPECT_EQ(sb.ReadFile("/proc/sys/kernel/vexa_hw_version"), "QA310+-j\n");
    EXPECT_EQ(sb.ReadFile("/sys/class/dmi/id/bios_version"), "V1.12\n");
    /* changed between two runs */
    sb.WriteFile("/proc/sys/kernel/vexa_hw_version", File("QA810+\n", 0444));
    sb.Remove("/sys/class/dmi/id/bios_version");
    RunResult r = sb.Run({"/bin/sh", "-c", "cat /proc/sys/kernel/vexa_hw_version; ls /sys/class/dmi/id"});
    // With bios_version removed, ls of the directory prints nothing, so the only output is the
    // rewritten hardware version line.
    EXPECT_EQ(r.out, "QA810+\n");
}

TEST_F(SandboxTest, SfdiskPrintsTheRealPartitionLines)
{
    Scenario s = Appliance();
    s.disk.size_mib = 1024;
    // A size of 0 for the third partition runs it to the end of the 1024 MiB disk, that is 2097152
    // sectors, so it ends at sector 2097151.
    s.disk.partitions = {{2048, 530082, 0xfd}, {532130, 262144, 0x82}, {1333332, 0, 0x83}};
    Sandbox sb(s);
    struct Case {
        std::string partition;
        std::string line;
    } cases[] = {
        {"-N1", "/dev/sda1 2048 532129 530082 fd Linux raid autodetect"},
        {"-N2", "/dev/sda2 532130 794273 262144 82 Linux swap / Solaris"},
        {"-N3", "/dev/sda3 1333332 2097151 763820 83 Linux"},
    };
    for (const auto &c : cases) {
        RunResult r = sb.Run({"/sbin/sfdisk", "-l", "-uS", c.partition, "/dev/sda"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(Squeeze(r.out), c.line);
    }
    /* the partition nodes are the real partitions: /dev/md0 has partition 1's size */
    int rc = sb.RunFunction([] {
        int fd = open("/dev/md0", O_RDONLY);
        uint64_t bytes = 0;
        // BLKGETSIZE64 reports bytes, so partition 1's 530082 sectors must read as 530082 × 512.
        return fd >= 0 && ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes == 530082ull * 512 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    // One record for each sfdisk run above; the ioctl through /dev/md0 adds none.
    EXPECT_EQ(sb.Calls("sfdisk").size(), 3u);
}

TEST_F(SandboxTest, CksumPrintsCrcSizeAndName)
{
    Sandbox sb(Appliance());
    // Covers the empty file (no length bytes fed), a one-byte file, and a file larger than one
    // 65536-byte read with a 70003-byte length.
    for (std::string data : {std::string(), std::string("a"), std::string(70000, 'x') + "end"}) {
        sb.WriteFile("/volume1/f.bin", data);
        RunResult r = sb.Run({"/usr/bin/cksum", "-o", "3", "/volume1/f.bin"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // cksum -o 3 must print the POSIX CRC, the byte count and the path as given, separated by
        // spaces.
        EXPECT_EQ(r.out, std::to_string(PosixCrc(data)) + " " + std::to_string(data.size()) + " /volume1/f.bin\n");
    }
}

TEST_F(SandboxTest, PartitionsHoldTheScenarioFiles)
{
    Sandbox sb(Appliance());
    auto boot1 = sb.BootFiles(1), boot2 = sb.BootFiles(2);
    EXPECT_EQ(boot1["EFI/boot/grub.cfg"], "menuentry");
    EXPECT_EQ(boot2, (std::map<std::string, std::string>{{"zImage", "kernel"}, {"rd.gz", "ramdisk"}}));
    /* written from inside through the appliance's own device name */
    RunResult r = sb.Run({"/bin/sh", "-c",
                          "mkdir -p /tmp/bootmnt && mount -t ext2 /dev/vexaboot2 /tmp/bootmnt && "
                          "echo new > /tmp/bootmnt/zImage && rm /tmp/bootmnt/rd.gz && umount /tmp/bootmnt"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    boot2 = sb.BootFiles(2);
    // The map holds only files still on the partition, so rd.gz, removed inside, is gone, and
    // zImage has echo's trailing newline.
    EXPECT_EQ(boot2, (std::map<std::string, std::string>{{"zImage", "new\n"}}));
    /* still readable while something inside holds it mounted */
    r = sb.Run({"/bin/sh", "-c", "mount -t ext2 /dev/vexaboot1 /tmp/bootmnt && echo x > /tmp/bootmnt/y && sync"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // BootFiles must see the sync'd file while a program inside still holds partition 1 mounted.
    EXPECT_EQ(sb.BootFiles(1)["y"], "x\n");
    r = sb.Run({"/bin/grep", "-c", "bootmnt", "/proc/mounts"});
    // The inside mount of vexaboot1 appears once; the test's own look at the partition adds no
    // line to the sandbox's mount table.
    EXPECT_EQ(r.out, "1\n") << "looking at a partition must not show in the appliance's mount table";
}

TEST_F(SandboxTest, SemaphoresStayInTheAppliance)
{
    const key_t key = 0x09335808;
    // Fails at once if the host already has a semaphore with this key, since the later host-side
    // check would then mean nothing.
    ASSERT_LT(semget(key, 0, 0), 0) << "the host has a boot semaphore already";
    Sandbox sb(Appliance());
    EXPECT_EQ(sb.SemaphoreValue(), -1);
    int rc = sb.RunFunction([] {
        // IPC_EXCL makes creation fail if the key already exists inside, so success shows the
        // sandbox started with no such set.
        int id = semget(0x09335808, 1, IPC_CREAT | IPC_EXCL | 0666);
        return id >= 0 && semctl(id, 0, SETVAL, 1) == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sb.SemaphoreValue(), 1);
    // After the set exists inside, the host still cannot find the key.
    EXPECT_LT(semget(key, 0, 0), 0);
}

TEST_F(SandboxTest, RunnerReportsStatusOutputAndTimeout)
{
    Sandbox sb(Appliance());
    RunOptions o;
    o.input = "from stdin";
    o.env = {"GREETING=hi"};
    RunResult r = sb.Run({"sh", "-c", "cat; echo \" $GREETING $(pwd)\"; echo oops >&2; exit 5"}, o);
    EXPECT_EQ(r.exit_status, 5);
    // cat echoes the input, which has no newline, so echo's line follows on the same line. "pwd"
    // prints "/", the default working directory.
    EXPECT_EQ(r.out, "from stdin hi /\n");
    EXPECT_EQ(r.err, "oops\n");
    r = sb.Run({"/no/such/program"});
    // 127 is the status for a program that cannot be executed, and stderr names the path.
    EXPECT_EQ(r.exit_status, 127);
    EXPECT_NE(r.err.find("cannot run /no/such/program"), std::string::npos) << r.err;
    o = RunOptions{};
    o.timeout = std::chrono::seconds(1);
    r = sb.Run({"/bin/sleep", "600"}, o);
    EXPECT_TRUE(r.timed_out);
    // On timeout the process is killed with SIGKILL and reported the way a shell reports a killed
    // process, 128 + 9.
    EXPECT_EQ(r.exit_status, 128 + SIGKILL);
}

TEST_F(SandboxTest, BackgroundProcessesRunBesideOthers)
{
    Sandbox sb(Appliance());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    Process holder = sb.StartFunction([&] {
        int id = semget(0x09335808, 1, IPC_CREAT | 0666);
        // SEM_UNDO makes the kernel add the taken unit back when the process ends. That is why the
        // value returns to 1 after SIGTERM.
        struct sembuf take = {0, -1, SEM_UNDO};
        if (id < 0 || semctl(id, 0, SETVAL, 1) != 0 || semop(id, &take, 1) != 0) return 1;
        syslog(LOG_INFO, "holding");
        if (write(ready[1], "x", 1) != 1) return 1;
        pause();
        return 0;
    });
    close(ready[1]);
    char c;
    // Waits until the holder has set the value to 1, taken it to 0 and logged, so the checks below
    // do not race with it.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_TRUE(holder.Running());
    EXPECT_EQ(sb.SemaphoreValue(), 0);
    holder.Signal(SIGTERM);
    // A process ended by a signal is reported as 128 plus the signal number.
    EXPECT_EQ(holder.Wait(), 128 + SIGTERM);
    EXPECT_FALSE(holder.Running());
    EXPECT_EQ(sb.SemaphoreValue(), 1) << "the kernel's undo record gives the semaphore back";
    EXPECT_EQ(sb.LogMessages(), std::vector<std::string>{"holding"});

    Process sleeper = sb.Start({"sleep", "600"});
    // No Wait or Signal follows: the sleeper is left running when the Process object is destroyed
    // at the end of the test.
    EXPECT_TRUE(sleeper.Running());
    /* ended with the object */
}

TEST_F(SandboxTest, CopiesHostFilesIn)
{
    char dir[] = "/tmp/vexa-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string host = dir;
    // fchmod after open, because the mode passed to open is masked by the umask and the executable
    // bit on upd@te would otherwise be lost.
    auto put = [](const std::string &path, const std::string &text, mode_t mode) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        fchmod(fd, mode);
        close(fd);
    };
    ASSERT_EQ(mkdir((host + "/patch").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((host + "/patch/texts").c_str(), 0755), 0);
    put(host + "/patch/upd@te", "#!/bin/sh\necho ran\n", 0755);
    put(host + "/patch/texts/strings", "[a]\n", 0644);
    ASSERT_EQ(symlink("upd@te", (host + "/patch/link").c_str()), 0);
    // The scenario file gives "copy" a path relative to the scenario file's own folder; Load
    // resolves it to the absolute host path checked below.
    put(host + "/scenario", "volume /volume1 size=32M\ncopy /volume1/patch = patch\n", 0644);
    Scenario s;
    std::string error;
    bool loaded = Scenario::Load(host + "/scenario", &s, &error);
    {
        ASSERT_TRUE(loaded) << error;
        EXPECT_EQ(s.copies["/volume1/patch"], host + "/patch");
        Sandbox sb(s);
        EXPECT_EQ(sb.Run({"/volume1/patch/upd@te"}).out, "ran\n");
        EXPECT_EQ(sb.ReadFile("/volume1/patch/texts/strings"), "[a]\n");
        // Tree lists a symlink under its name with "@" appended, mapped to its target, so the copy
        // kept the link instead of following it.
        EXPECT_EQ(sb.Tree("/volume1/patch")["link@"], "upd@te");
    }
    // Host files are removed in reverse order of creation: files and the symlink first, then the
    // now empty folders.
    for (const char *f : {"/patch/upd@te", "/patch/texts/strings", "/patch/link", "/scenario"}) unlink((host + f).c_str());
    rmdir((host + "/patch/texts").c_str());
    rmdir((host + "/patch").c_str());
    rmdir(host.c_str());
}


TEST_F(SandboxTest, StartsOnGivenImages)
{
    const vexa::test::HostFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string host = dir.path;
    std::filesystem::create_directories(host + "/boot2");
    std::filesystem::create_directories(host + "/volume2");
    std::ofstream(host + "/boot2/zImage") << "given kernel\n";
    std::ofstream(host + "/volume2/note") << "given\n";
    for (const std::string name : {"boot2", "volume2"}) {
        const vexa::test::HostRun made = vexa::test::RunHostProgram(
            {"/sbin/mke2fs", "-q", "-F", "-t", name == "boot2" ? "ext2" : "ext4", "-d", host + "/" + name,
             host + "/" + name + ".img", "8M"});
        ASSERT_EQ(0, made.exit_status) << made.out;
    }
    std::ofstream(host + "/scenario") << "volume /volume2 size=16M ext4\nboot2 zImage = not laid out\n"
                                         "image boot2 = boot2.img\nimage volume2 = volume2.img\n";
    const std::string before = Host(host + "/volume2.img");
    Scenario s;
    std::string error;
    ASSERT_TRUE(Scenario::Load(host + "/scenario", &s, &error)) << error;
    EXPECT_EQ(s.images["boot2"], host + "/boot2.img");
    {
        Sandbox sb(s);
        EXPECT_EQ(sb.BootFiles(2)["zImage"], "given kernel\n");
        EXPECT_EQ(sb.ReadFile("/volume2/note"), "given\n");
        RunResult r = sb.Run({"/bin/sh", "-c", "echo changed > /volume2/note && /bin/sync"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
    }
    // The appliance worked on a copy.
    EXPECT_TRUE(Host(host + "/volume2.img") == before);

    s.images["volume9"] = host + "/volume2.img";
    try {
        // The scenario names an image for a disk the appliance lacks, so the constructor must
        // throw, naming the image and the reason.
        Sandbox sb(s);
        ADD_FAILURE() << "an image of a disk the appliance does not have was taken";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("image volume9: the appliance has no such disk"), std::string::npos)
            << e.what();
    }
}

TEST_F(SandboxTest, WritesPatchFolders)
{
    Sandbox sb(Appliance());
    PatchFolder patch;
    patch.files = {{"VERSION", "buildnumber=\"7400\"\n"}, {"texts/enu/strings", "[a]\n"}, {"run.sh", {"#!/bin/sh\n", 0755}}};
    // An updater is asked for only when one was built; the existence check below follows the same
    // flag.
    patch.updater = access((BinDir() + "/updater").c_str(), X_OK) == 0;
    std::string program = sb.WritePatch("/volume1/patch", patch);
    EXPECT_EQ(program, "/volume1/patch/upd@te");
    EXPECT_EQ(sb.ReadFile("/volume1/patch/texts/enu/strings"), "[a]\n");
    EXPECT_EQ(sb.Run({"/volume1/patch/run.sh"}).exit_status, 0);
    EXPECT_EQ(sb.Exists(program), patch.updater);

    // The checksum half of the test needs patchtool. Without it the test ends here and still
    // counts as passed.
    if (access((BinDir() + "/patchtool").c_str(), X_OK) != 0) return;
    patch.checksum = true;
    patch.updater = false;
    sb.WritePatch("/volume1/p2", patch);
    ASSERT_TRUE(sb.Exists("/volume1/p2/checksum.vexa"));
    RunResult r = sb.Run({"/.sandbox/bin/patchtool", "verify", "/volume1/p2"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
}

/* The build may lie anywhere, "/tmp" included, though the holder lays its work space over the
 * host's "/tmp": the programs that run inside come from where $VEXA_BIN_DIR says, a copy under
 * "/tmp" here, each one marked so that only that copy can be what the appliance runs. */
TEST_F(SandboxTest, TakesTheBuildsProgramsFromAFolderUnderTmp)
{
    const vexa::test::HostFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string bin = dir.path + "/build/bin";
    std::filesystem::create_directories(bin);
    std::map<std::string, std::string> copied;
    for (const char *program : {"sandbox-standin", "patchtool", "updater-status"}) {
        std::string binary = Host(BinDir() + "/" + program);
        if (binary.empty()) continue;  // patchtool, updater-status: not built by every target set
        // The explicit length of 19 keeps the leading NUL and the text after it; a plain C string
        // would stop at the NUL and add nothing.
        binary += std::string("\0copied under /tmp\n", 19);  // past the ELF's end: it still runs
        std::ofstream(bin + "/" + program, std::ios::binary) << binary;
        std::filesystem::permissions(bin + "/" + program, std::filesystem::perms::owner_all);
        copied[program] = binary;
    }
    ASSERT_TRUE(copied.count("sandbox-standin"));
    const char *before = getenv("VEXA_BIN_DIR");
    const std::string saved = before ? before : "";
    setenv("VEXA_BIN_DIR", bin.c_str(), 1);
    struct Restore {
        const char *was;
        std::string value;
        // Restores or unsets VEXA_BIN_DIR even when an ASSERT returns early, so later tests still
        // find the normal build folder.
        ~Restore() { was ? setenv("VEXA_BIN_DIR", value.c_str(), 1) : unsetenv("VEXA_BIN_DIR"); }
    } restore{before, saved};
    ASSERT_EQ(BinDir(), bin);

    Sandbox sb(Appliance());
    for (const auto &[program, binary] : copied)
        EXPECT_TRUE(sb.ReadFile("/.sandbox/bin/" + program) == binary) << program << " is not the copy under /tmp";
    /* the appliance's own "/tmp" holds none of the host's */
    EXPECT_TRUE(sb.List("/tmp").empty());
    /* a stand-in runs the copy, and so does cksum when patchtool is there */
    RunResult r = sb.Run({"/sbin/rmmod", "phy_alloc"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(sb.Calls("rmmod").size(), 1u);
    if (!copied.count("patchtool")) return;
    sb.WriteFile("/volume1/f.bin", "abc");
    r = sb.Run({"/usr/bin/cksum", "-o", "3", "/volume1/f.bin"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Passing here shows cksum inside uses the copied patchtool and still computes the POSIX CRC
    // of "abc" and its 3 bytes.
    EXPECT_EQ(r.out, std::to_string(PosixCrc("abc")) + " 3 /volume1/f.bin\n");
}

TEST_F(SandboxTest, RecordingDiskLogsEveryWriteAndFlush)
{
    const vexa::test::HostFolder dir;
    ASSERT_FALSE(dir.path.empty());
    // The folder under rec is created by the sandbox itself.
    const std::string rec = dir.path + "/rec";  /* made by the sandbox */
    Scenario parsed, s = Appliance();
    std::string error;
    ASSERT_TRUE(Scenario::Parse("record = " + rec + "\n", &parsed, &error)) << error;
    s.record = parsed.record;
    const std::string mounts_before = Host("/proc/mounts");
    std::string token;
    {
        Sandbox sb(s);
        token = sb.Token();
        EXPECT_EQ(LoopsOf(token).size(), sb.LoopDevices().size());
        const std::map<std::string, std::string> disks = {
            {"boot1", "8388608\text2\t0\t8388608\t/dev/vexaboot1"},
            {"boot2", "8388608\text2\t0\t8388608\t/dev/vexaboot2"},
            {"disk", "67108864\text4\t1048576\t33554432\t/dev/md0"},
            {"volume2", "16777216\text4\t0\t16777216\t/volume2"},
            {"volume3", "16777216\text4\t0\t16777216\t/volume3"},
        };
        std::map<std::string, std::string> listed;  /* name -> the other fields */
        for (const auto &line : Lines(Host(rec + "/disks"))) {
            const size_t tab = line.find('\t');
            // Each disks line is a name, a tab and four more tab-separated fields, compared as one
            // string per name.
            listed[line.substr(0, tab)] = line.substr(tab + 1);
        }
        EXPECT_EQ(listed, disks);
        for (const auto &[name, fields] : disks)
            EXPECT_EQ(std::filesystem::file_size(rec + "/base/" + name + ".img"), std::stoull(fields)) << name;

        /* a patch laid out before the recording begins is in its base */
        sb.WriteFile("/volume3/patch/VERSION", "laid out before the recording\n");
        // Writes made before this call belong in the base images, not in the event log, so the
        // file laid out above appears in the base.
        sb.RecordFromHere();
        const std::string base = Host(rec + "/base/volume3.img");
        EXPECT_NE(base.find("laid out before the recording"), std::string::npos);

        std::string payload;
        while (payload.size() < 200000) payload += "recorded payload " + std::to_string(payload.size()) + "\n";
        RunOptions o;
        o.input = payload;
        RunResult r = sb.Run({"/bin/sh", "-c", "cat > /volume3/written && /bin/sync"}, o);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        /* the volume's last writes are in the recording too */
        r = sb.Run({"/bin/umount", "/volume3"});
        ASSERT_EQ(r.exit_status, 0) << r.err;

        /* replay the writes on the base; the file's bytes come before a flush of their disk */
        const std::string events = Host(rec + "/events"), data = Host(rec + "/data");
        std::string image = base;
        size_t writes = 0;
        bool payload_written = false, flushed_after = false;
        for (const auto &line : Lines(events)) {
            std::istringstream in(line);
            std::string kind, name;
            in >> kind >> name;
            ASSERT_TRUE(disks.count(name)) << line;
            if (kind == "F") {
                // A flush counts only if it is on volume3 and comes after a write holding payload
                // bytes, which is the ordering the test requires.
                flushed_after = flushed_after || (name == "volume3" && payload_written);
                continue;
            }
            uint64_t offset = 0, length = 0, at = 0;
            ASSERT_EQ(kind, "W") << line;
            // A "W" event gives the disk offset, the length and the position of those bytes in the
            // data file.
            ASSERT_TRUE(in >> offset >> length >> at) << line;
            ASSERT_LE(at + length, data.size()) << line;
            // Every event is checked against the data file's size, but only volume3's writes are
            // replayed onto its base.
            if (name != "volume3") continue;
            ASSERT_LE(offset + length, image.size()) << line;
            image.replace(offset, length, data, at, length);
            ++writes;
            const std::string_view bytes = std::string_view(data).substr(at, length);
            payload_written = payload_written || bytes.find("recorded payload") != std::string_view::npos;
        }
        EXPECT_TRUE(payload_written) << writes << " writes of volume3";
        EXPECT_TRUE(flushed_after) << "no flush of volume3 after the file's bytes";
        const std::string served = "/.sandbox/disks/" + token + "-volume3.img";
        const std::optional<std::string> live = sb.ReadFile(served);
        ASSERT_TRUE(live.has_value());
        // Base plus every recorded write must equal, byte for byte, the image the sandbox serves
        // for volume3.
        EXPECT_TRUE(*live == image) << "the base with every write replayed is not the disk";

        /* stopped: the disks work on, unrecorded */
        sb.StopRecording();
        r = sb.Run({"/bin/sh", "-c", "mount /dev/md3 /volume3 && echo more > /volume3/more && umount /volume3"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // After StopRecording the event file stays as it was, while the served image still
        // changes, shown by the next check.
        EXPECT_EQ(Host(rec + "/events"), events);
        EXPECT_TRUE(sb.ReadFile(served) != live);
    }
    EXPECT_TRUE(LoopsOf(token).empty());
    EXPECT_EQ(Host("/proc/mounts"), mounts_before);
    // RecordFromHere on a sandbox built without a record folder must throw.
    EXPECT_THROW(Sandbox(Appliance()).RecordFromHere(), std::runtime_error);
}
