/* The crash states of a recording: where the power is cut, and which of each disk's
 * not yet flushed writes the disk kept. */
#ifndef CRASHSTATES_STATES_H
#define CRASHSTATES_STATES_H

#include <cstdint>
#include <vector>

#include "recording.h"

namespace crashstates {

/* One disk at a cut. Positions index the disk's write list: [0, durable) reached the disk with
 * its last flush at or before the cut, [durable, upto) are pending. */
struct DiskCut {
    uint32_t durable = 0;
    uint32_t upto = 0;
    bool all = true;             // every pending write kept
    std::vector<uint32_t> kept;  // otherwise the positions of the pending writes kept

    uint32_t pending() const { return upto - durable; }
    uint32_t kept_count() const { return all ? pending() : static_cast<uint32_t>(kept.size()); }
};

struct State {
    uint32_t id = 0;
    uint32_t cut = 0;  // the power goes after this event (0: before the first)
    bool prefix = true;
    std::vector<DiskCut> disks;
};

/* Every disk with every write up to the cut. */
State PrefixState(const Recording &rec, uint32_t cut);

/* The states of a run: every prefix (ids 0..n), then seeded random ones up to count states in
 * all. The same recording and seed give the same states, whatever count is. */
std::vector<State> GenerateStates(const Recording &rec, uint64_t seed, uint32_t count);

/* The event numbers of the writes a disk holds in a state, ascending. */
std::vector<uint32_t> KeptWrites(const RecDisk &disk, const DiskCut &cut);

}  // namespace crashstates

#endif
