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
 * class): every class is run again before any twice. */
std::vector<const State *> PickReruns(const std::vector<std::pair<const State *, std::string>> &candidates,
                                      uint64_t seed, uint32_t count);

/* I5: what differs from the clean run (empty: the rerun ends as it does). */
std::vector<std::string> RerunDifferences(const Outcome &rerun, const Outcome &clean);
/* "exit 0, record R:0, boot2 new, e2fsck -fn 0, vexab@ckup absent" */
std::string DescribeOutcome(const Outcome &o);

class RerunSummary {
public:
    void Add(const std::string &phase, const std::string &cls, uint32_t id, bool ok);
    std::string Text() const;
    uint32_t reruns() const { return reruns_; }
    const std::vector<uint32_t> &faulty() const { return faulty_; }

private:
    struct Counts {
        uint32_t reruns = 0, ok = 0;
        std::map<std::string, uint32_t> classes;
    };
    std::vector<std::string> order_;
    std::map<std::string, Counts> phases_;
    std::map<std::string, Counts> classes_;
    std::vector<uint32_t> faulty_;
    uint32_t reruns_ = 0;
};

}  // namespace crashstates

#endif
