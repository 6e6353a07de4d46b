/* sandbox: opens a simulated appliance for a person.
 *   sandbox shell SCENARIO            a shell inside a fresh appliance
 *   sandbox run SCENARIO -- COMMAND   runs COMMAND inside, then prints what it left and changed */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

#include "vexa_sandbox.h"

using namespace vexa::sandbox;

namespace {

// Prints the usage to standard error when RC is nonzero and to standard output otherwise, then
// returns RC so that callers can return it straight away as the exit status: 0 for help, 2 for bad
// arguments.
int Usage(int rc)
{
    (rc ? std::cerr : std::cout)
        << "usage: sandbox shell SCENARIO\n"
           "       sandbox run SCENARIO -- COMMAND [ARG...]\n"
           "SCENARIO is a scenario file (see sandbox/README.md), or '-' for the default appliance.\n"
           "Needs root: the appliance is made of loop devices and mounts in a private namespace.\n";
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    // Help is checked before the argument count, so "sandbox -h" without a scenario still exits 0.
    if (argc >= 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) return Usage(0);
    if (argc < 3) return Usage(2);
    std::string mode = argv[1], file = argv[2];
    std::vector<std::string> command;
    if (mode == "run") {
        // The run mode needs "--" at argv[3] and at least one word after it; for example, "sandbox
        // run - -- ls" gives argc 5 and the command {"ls"}.
        if (argc < 5 || strcmp(argv[3], "--") != 0) return Usage(2);
        command.assign(argv + 4, argv + argc);
    } else if (mode == "shell") {
        if (argc != 3) return Usage(2);
        // Uses bash when /usr/bin/bash is executable and sh otherwise; -i makes the shell
        // interactive.
        command = {access("/usr/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh", "-i"};
    } else {
        return Usage(2);
    }
    UseBinDirOfThisProgram();
    Scenario scenario;
    std::string error;
    // With "-", Load is skipped and the default-constructed Scenario is used.
    if (file != "-" && !Scenario::Load(file, &scenario, &error)) {
        std::cerr << "sandbox: " << file << ": " << error << "\n";
        return 2;
    }
    std::string why;
    if (!Available(&why)) {
        std::cerr << "sandbox: " << why << "\n";
        return 2;
    }
    try {
        Sandbox sandbox(scenario);
        // Taken before the run so that DescribeChanges can compare it with the snapshot taken
        // afterwards.
        Snapshot before = TakeSnapshot(sandbox);
        RunOptions options;
        // The command shares the terminal, and the 24-hour timeout leaves room for long
        // interactive sessions.
        options.inherit_stdio = true;
        options.timeout = std::chrono::hours(24);
        if (mode == "shell") options.env.push_back("PS1=appliance# ");
        RunResult result = sandbox.Run(command, options);
        std::cout << "\n== appliance after the run ==\n" << DescribeRun(sandbox, result) << "changed files:\n"
                  << DescribeChanges(before, TakeSnapshot(sandbox));
        // The command's exit status becomes this program's; its own failures return 2.
        return result.exit_status;
    } catch (const std::exception &e) {
        std::cerr << "sandbox: " << e.what() << "\n";
        return 2;
    }
}
