/* Sequences of runs from a crash state: a next run X that is not simply the same patch again (or
 * none, after a run that ended), then a run F whose root payload cannot be staged, so that it
 * rolls back after its flash phase. Each is held to the rule of which set a roll back restores:
 * what the boot partition held when its run began, or, where a run died while writing it, the
 * set of that run's open backup (the one the partition names, whose record vouches for it). */
#ifndef CRASHSTATES_SEQUENCE_H
#define CRASHSTATES_SEQUENCE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "classify.h"
#include "rerun.h"

namespace crashstates {

/* What runs between the state and F. */
enum class NextRun { kNone, kSamePatch, kOtherVolume, kSmall, kNoFlash };

struct SequenceKind {
    const char *name;
    NextRun x;
    const char *x_set;  // the set X leaves on the partition when it ends with 0; "" when it never writes it
};

/* Every kind, in the order they are run and reported. "after the end" starts from the recording's
 * last state only. */
const std::vector<SequenceKind> &SequenceKinds();

/* The appliance of the sequences and the patches of X and F. */
struct SequenceSetup {
    RerunSetup appliance;             // its scenario, the recorded patch, its options, the update volume
    std::string small, noflash;       // patch folders in the appliance; empty: that kind is not run
    std::string failing;              // F's patch folder (run with -x on the update volume)
    std::string other_volume;         // the same patch with -v there; empty: not run
    int clean_exit = 0;               // how the recorded patch ends from a clean start

    bool Runs(const SequenceKind &kind) const;
    /* The sets of the patches given, by the name the judgement knows them by ("small" ...). */
    std::vector<std::pair<std::string, std::string>> PatchSets() const;
};

/* The boot partition and the backup folders at one moment of a sequence. */
struct Moment {
    Held boot2;        // the partition's images as they lie (mounted read-only, unchecked)
    bool list = false; // its list verifies them
    std::string ref;   // "TOKEN VOLUME" of "vexab@ckup.ref"; empty when there is none
    std::string open;  // the set of the backup the ref names, when its record is its own and verifies it
    std::vector<std::pair<std::string, Held>> folders;  // the backup folders on the volumes, by path
};

/* What a sequence did. */
struct SequenceRun {
    bool started = false;  // the appliance could be built
    int x_exit = -1, f_exit = -1, fsck = -1;
    std::string x_record = "-", f_record = "-";
    Moment at_state, after_x, after_f;
    std::string log;
};

std::string Encode(const Moment &m);
bool Decode(const std::string &text, Moment *m);
std::string Encode(const SequenceRun &run);
bool Decode(const std::string &text, SequenceRun *run);

/* Runs the kind's sequence in a fresh appliance on the state's disks (NAME -> image). */
SequenceRun RunSequence(const SequenceSetup &setup, const SequenceKind &kind, const Inspector &inspector,
                        const std::map<std::string, std::string> &images);

/* What breaks the rule (empty: the sequence holds); named: the set F's roll back must restore,
 * empty when the state names none. */
std::vector<std::string> JudgeSequence(const SequenceKind &kind, const SequenceRun &run, int clean_exit,
                                       std::string *named);

/* "state: boot2 old,new,old, names an open backup of old | X: exit 0, R:0, boot2 small | F: ..." */
std::string DescribeSequence(const SequenceKind &kind, const SequenceRun &run);

}  // namespace crashstates

#endif
