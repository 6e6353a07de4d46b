/* Runs a program of the host (not inside an appliance) and keeps what it printed. */
#ifndef VEXA_HOST_PROGRAM_H
#define VEXA_HOST_PROGRAM_H

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vexa::test {

struct HostRun {
    int exit_status = -1;  /* exit code, or 128 + signal */
    std::string out;       /* standard output and error together */
};

/* argv[0] is the program's absolute path. */
inline HostRun RunHostProgram(const std::vector<std::string> &argv)
{
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    HostRun run;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;)
        if (n > 0) run.out.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace vexa::test

#endif
