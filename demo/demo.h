/* The demo's parts: the sample appliance and patch, the progress watch, the report. */
#ifndef VEXA_DEMO_H
#define VEXA_DEMO_H

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vexa_sandbox.h"

namespace vexa::demo {

using Clock = std::chrono::steady_clock;
using Tree = std::map<std::string, std::string>;

/* What one demo run is made of. */
struct Setup {
    bool fail = false;              /* a root payload that cannot be staged */
    std::string patch_dir;          /* where the patch lies in the appliance */
    std::string volume = "/volume1";/* the update volume */
    std::string appliance;          /* the appliance in words */
    vexa::sandbox::Scenario scenario;
};

Setup MakeSetup(bool fail);
/* Makes the sample patch at setup.patch_dir with patchtool inside the appliance; prints what it
 * did. False (with the reason printed) when patchtool failed. */
bool MakeSamplePatch(vexa::sandbox::Sandbox &sb, const Setup &setup);
/* The images the sample patch brings, by name. */
const Tree &NewBootImages();

/* Prints TEXT line by line after INDENT, control bytes escaped. */
void PrintLines(const std::string &text, const char *indent);

/* One progress record: "A:10:". */
struct Record {
    char letter = 0;
    int value = 0;
    bool operator==(const Record &) const = default;
};
/* The record at the start of TEXT, or letter 0 when it holds none. */
Record ParseRecord(const std::string &text);
const char *StageName(char letter);

/* When each stage was first seen, in seconds since the start. */
struct Seen {
    char letter;
    double at;
};

/* The record of one line of "updater-status --follow --json" (a progress event); nothing for
 * any other line. */
std::optional<std::string> FollowedRecord(const std::string &line);

/* Shows the records of the run as they come: a bar redrawn in place on a terminal, one line
 * per new record otherwise. */
class ProgressWatch {
public:
    explicit ProgressWatch(bool terminal) : terminal_(terminal) {}
    void Start();
    void Sample(const std::optional<std::string> &file, double at);
    void Finish(double at);
    const std::vector<Seen> &Stages() const { return stages_; }
    Record Last() const { return last_; }

private:
    std::string Line(double at) const;
    void Show(double at, bool changed);
    bool terminal_;
    bool open_line_ = false;
    Record last_;
    std::vector<Seen> stages_;
};

struct Outcome {
    int exit_status = -1;
    bool timed_out = false;
    double seconds = 0;
    Record last;
    std::vector<Seen> stages;
};

/* Prints the verdict and what changed; returns true when the outcome is the one the mode asks
 * for (the update succeeded with its payload staged, or it failed with the boot partition back
 * as it was and nothing staged). */
bool Report(vexa::sandbox::Sandbox &sb, const Setup &setup, const Outcome &outcome, const Tree &boot_before);

}  // namespace vexa::demo

#endif
