/* The next run from a crash state: a fresh appliance started on the disks as the power cut left
 * them, as a boot finds them (boot partitions unchecked, the ext4 volumes replaying their
 * journal when mounted, "/tmp" empty), the same update applied again, and what it left. */
#ifndef CRASHSTATES_RERUN_H
#define CRASHSTATES_RERUN_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "classify.h"
#include "image.h"
#include "recording.h"
#include "states.h"
#include "vexa_sandbox.h"

namespace crashstates {

struct RerunSetup {
    std::string scenario_text;           // the appliance's scenario file, as given
    vexa::sandbox::Scenario scenario;    // read from it; its disks come from each state
    std::string updater;                 // the patch's updater, in the appliance
    std::vector<std::string> options;    // given to it
    std::string cwd;                     // where it is started: the update volume
    std::string volume;                  // the update volume's path in the appliance
    std::vector<uint32_t> disks;         // the recorded disks the appliance starts on ("/tmp"'s starts empty)
};

/* What a run left. */
struct Outcome {
    bool started = false;  // the appliance could be built and the updater run
    int exit_status = -1;
    bool timed_out = false;
    std::string record = "-";  // the last progress record, "R:0"
    Boot2 boot2 = Boot2::kUnrepairable;
    int fsck = -1;             // e2fsck -fn on the boot partition after the run
    Backup backup = Backup::kUnknown;
    bool retired = false;      // "vexab@ckup.retired" is left
    bool partial = false;      // the decompression's temporary archive is left in the volume
    std::string log;           // the updater's output, the system log, e2fsck's word, notes
};

/* One updater run in an appliance. */
struct UpdaterRun {
    int exit_status = -1;
    bool timed_out = false;
    std::string record = "-";  // the last progress record, "R:0"
    std::string log;           // its exit, command, output and system log
};

/* The scenario with the state's disks (NAME -> image) and no recording. */
vexa::sandbox::Scenario ApplianceOn(const RerunSetup &setup, const std::map<std::string, std::string> &images);
/* Runs argv from cwd in the appliance (the system log emptied first). */
UpdaterRun RunUpdaterIn(vexa::sandbox::Sandbox &sb, const std::vector<std::string> &argv, const std::string &cwd);
/* e2fsck -fn on the boot partition: its exit status; what it said goes to log. */
int CheckBoot2(vexa::sandbox::Sandbox &sb, std::string *log);
/* Inside the appliance (a child of RunFunction): fn with the boot partition mounted read-only, as
 * it lies, in a mount namespace of the caller's own; fn is not called when it cannot be mounted. */
void PeekAtBoot2(const std::function<void(const char *)> &fn);

std::string Encode(const Outcome &o);
bool Decode(const std::string &text, Outcome *o);

/* For each state, in a child process of its own (up to jobs at once) that goes when the explorer
 * does, child(index, images) on the state's disks (NAME -> image, built in work_dir); done(index,
 * text, status) is called in this process with what child returned ("" when it returned nothing)
 * as each one ends, in the order they end. */
void ForkEach(const Recording &rec, ImageBuilder &builder, const std::vector<uint32_t> &disks,
              const std::vector<const State *> &states, unsigned jobs, const std::string &work_dir,
              const std::function<std::string(size_t, const std::map<std::string, std::string> &)> &child,
              const std::function<void(size_t, const std::string &, int)> &done);

/* Runs the update again from each state, up to jobs at once, each in a child process with an
 * appliance of its own; done is called in this process as each one ends, in the order they end.
 * The states' disk images are built in work_dir. */
void RerunAll(const Recording &rec, ImageBuilder &builder, const Inspector &inspector, const RerunSetup &setup,
              const std::vector<const State *> &states, unsigned jobs, const std::string &work_dir,
              const std::function<void(const State &, const Outcome &)> &done);

/* The scenario file that starts the appliance on a kept state's images (dir/NAME.img). */
std::string KeptScenario(const Recording &rec, const RerunSetup &setup, const std::string &dir);

}  // namespace crashstates

#endif
