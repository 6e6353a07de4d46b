/* The verdict on a crash state (the invariants), its line, and the summary by phase. */
#ifndef CRASHSTATES_REPORT_H
#define CRASHSTATES_REPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "classify.h"
#include "recording.h"
#include "states.h"

namespace crashstates {

struct Verdict {
    std::string phase;  // the progress record at the cut, "-" when none
    Boot2 boot2 = Boot2::kUnrepairable;
    Boot2 boot2_read = Boot2::kUnrepairable;  // unchecked, read as it lies
    Backup backup = Backup::kUnknown;
    Staged staged = Staged::kUnknown;
    Success success = Success::kUnknown;
    std::vector<std::string> faults;  // the invariants that fail: "I1" ...
};

/* "a 1, b 2": each name with its count, in name order; none when there is none. */
std::string Counts(const std::map<std::string, uint32_t> &counts, const std::string &none);

/* I1: boot2 old or new (checked, or where e2fsck -p stops, as the boot loader reads it), or the
 * backup complete. I2: boot2 never mix. I3: staged never partial. I4: a durable success has the
 * boot images and the staged list that the run ends with. */
Verdict Judge(const Roles &roles, const std::vector<const DiskLook *> &looks, const std::string &phase,
              Boot2 final_boot2, Staged final_staged);

/* "state ID cut P phase L | DISK kept/pending e2fsck, ... | classes | ok or FAULT I.." */
std::string StateLine(const Recording &rec, const State &s, const std::vector<const DiskLook *> &looks,
                      const Verdict &v);

class Summary {
public:
    void Add(uint32_t id, const Verdict &v);
    /* One paragraph per phase label, in the order the phases first came. */
    std::string Text() const;
    uint32_t states() const { return states_; }
    const std::vector<uint32_t> &faulty() const { return faulty_; }

private:
    struct Phase {
        uint32_t states = 0;
        std::map<std::string, uint32_t> boot2, backup, staged, faults;
        uint32_t readable = 0;  // unrepairable by e2fsck -p, a verified set as it lies
    };
    std::vector<std::string> order_;
    std::map<std::string, Phase> phases_;
    std::vector<uint32_t> faulty_;
    uint32_t states_ = 0;
};

}  // namespace crashstates

#endif
