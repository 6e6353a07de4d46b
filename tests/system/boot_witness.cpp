/* boot_witness: a witness laid over a program that the updater runs on the boot partition
 * ("/bin/cp", "/bin/rm", "/bin/sync", "/sbin/e2fsck" ...). Before it runs the real program, kept at
 * "/.sandbox/real/NAME", it appends one line to "/.sandbox/witness" telling who runs it and
 * who holds the boot device at that moment:
 *
 *   UPDATER_PID <TAB> SEMVAL <TAB> SEMPID <TAB> MOUNTED <TAB> NAME ARG ...
 *
 * UPDATER_PID is the nearest "upd@te" among its ancestors (0: none), SEMVAL and SEMPID the boot
 * semaphore's value and the process of its last operation (-1: no semaphore), MOUNTED the
 * device mounted at "/tmp/bootmnt" ("-": none). Line ends in the arguments are written as
 * "\n". Calls from outside an updater are not recorded. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/sem.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr key_t kBootSemKey = 0x09335808;

/* The parent and the name of PID from its stat line; false when it is gone. */
bool ParentOf(pid_t pid, pid_t *parent, std::string *comm)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    *comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    return static_cast<bool>(rest >> state >> *parent);
}

pid_t UpdaterAncestor()
{
    pid_t pid = getppid();
    std::string comm;
    for (pid_t parent = 0; pid > 1 && ParentOf(pid, &parent, &comm); pid = parent)
        if (comm == "upd@te") return pid;
    return 0;
}

std::string MountedAtBootMount()
{
    std::ifstream table("/proc/self/mounts");
    std::string device = "-";
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string dev, dir;
        if (fields >> dev >> dir && dir == "/tmp/bootmnt") device = dev;
    }
    return device;
}

std::string Escaped(const char *arg)
{
    std::string out;
    for (const char *p = arg; *p; ++p) out += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    return out;
}

void Record(int argc, char **argv, const std::string &name, pid_t updater)
{
    const int id = semget(kBootSemKey, 0, 0);
    const int val = id < 0 ? -1 : semctl(id, 0, GETVAL);
    const int holder = id < 0 ? -1 : semctl(id, 0, GETPID);
    std::string line = std::to_string(updater) + "\t" + std::to_string(val) + "\t" +
                       std::to_string(holder) + "\t" + MountedAtBootMount() + "\t" + name;
    for (int i = 1; i < argc; ++i) {
        line += ' ';  // appended, not prepended to a temporary: GCC 12 -O3 warns falsely
        line += Escaped(argv[i]);
    }
    line += "\n";
    const int fd = open("/.sandbox/witness", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            perror("boot_witness: write");
        close(fd);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string self = argv[0];
    const std::string name = self.substr(self.rfind('/') + 1);
    if (const pid_t updater = UpdaterAncestor()) Record(argc, argv, name, updater);
    const std::string real = "/.sandbox/real/" + name;
    execv(real.c_str(), argv);
    perror(real.c_str());
    return 127;
}
