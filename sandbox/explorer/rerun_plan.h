/* Which crash states are run again, the fifth invariant (the next run from a state ends as a run
 * from a clean start does), the rerun's line and the summary by phase and class. */
#ifndef CRASHSTATES_RERUN_PLAN_H
#define CRASHSTATES_RERUN_PLAN_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "report.h"
#include "rerun.h"
#include "states.h"

namespace crashstates {

/* Where a progress record lies in a run: 0 none, 1 analysis, 2..7 the flash phase's steps
 * (P:0, P:10, P:30, P:40 the install, P:60 the verification, P:70 on), 8 staging, 9 a failure
 * ending, 10 the success record; -1 a record that did not reach the disk whole. */
int PhaseRank(const std::string &phase);

/* The class of a state for the reruns: "before the backup", the boot partition's class in the
 * install window ("old", "new", "fallback", "unrepairable", "mix"), "after the install",
 * "restore" (a roll back's restore under way) or "ending" (a failure ending recorded). */
std::string RerunClass(int rank, const Verdict &v, bool restoring);

/* The classes in the order the reruns are spread over them. */
const std::vector<std::string> &RerunClassOrder();

/* Up to count of the candidates, spread over their classes in turn (a seeded draw within each
 * class): every class is run again before any twice. The turn begins at the class first_class
 * places on, among those the candidates have, so that small samples of several kinds together
 * cover them. */
std::vector<const State *> PickReruns(const std::vector<std::pair<const State *, std::string>> &candidates,
                                      uint64_t seed, uint32_t count, size_t first_class = 0);

/* I5: what differs from the clean run (empty: the rerun ends as it does). */
std::vector<std::string> RerunDifferences(const Outcome &rerun, const Outcome &clean);
/* "exit 0, record R:0, boot2 new, e2fsck -fn 0, vexab@ckup absent" */
std::string DescribeOutcome(const Outcome &o);

/* The runs from the states, by a grouping (the phase, or the kind of sequence) and by class. */
class RerunSummary {
public:
    /* noun: "rerun"; by: "phase"; does: "what the next run does"; verdict: "as a clean run". */
    RerunSummary(std::string noun, std::string by, std::string does, std::string verdict);
    void Add(const std::string &group, const std::string &cls, const std::string &id, bool ok);
    std::string Text() const;
    uint32_t runs() const { return runs_; }
    const std::vector<std::string> &faulty() const { return faulty_; }

private:
    struct Counts {
        uint32_t runs = 0, ok = 0;
        std::map<std::string, uint32_t> classes;
    };
    std::string noun_, by_, does_, verdict_;
    std::vector<std::string> order_;
    std::map<std::string, Counts> groups_;
    std::map<std::string, Counts> classes_;
    std::vector<std::string> faulty_;
    uint32_t runs_ = 0;
};

}  // namespace crashstates

#endif
