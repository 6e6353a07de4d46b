/* Generating the crash states: the prefixes, then random subsets of the pending writes. */
#include "states.h"

#include <algorithm>
#include <set>
#include <utility>

namespace crashstates {

namespace {

/* A small generator of our own, so that a seed names the same states on every build. */
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /* Uniform in [0, bound). */
    uint64_t Below(uint64_t bound)
    {
        const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
        uint64_t x;
        do x = Next();
        while (x >= limit);
        return x % bound;
    }

private:
    uint64_t state_;
};

uint32_t CountUpTo(const std::vector<uint32_t> &events, uint32_t cut)
{
    return static_cast<uint32_t>(std::upper_bound(events.begin(), events.end(), cut) - events.begin());
}

DiskCut CutOf(const RecDisk &d, uint32_t cut)
{
    DiskCut c;
    c.upto = CountUpTo(d.writes, cut);
    const uint32_t flushes = CountUpTo(d.flushes, cut);
    c.durable = flushes == 0 ? 0 : CountUpTo(d.writes, d.flushes[flushes - 1]);
    return c;
}

/* A random state at one of the cuts with pending writes; false when it is a prefix state. */
bool RandomState(const Recording &rec, const std::vector<uint32_t> &cuts, Random &rng, State *s)
{
    s->cut = cuts[rng.Below(cuts.size())];
    s->prefix = false;
    s->disks.clear();
    bool lost_any = false;
    for (const RecDisk &d : rec.disks()) {
        DiskCut c = CutOf(d, s->cut);
        if (c.pending() > 0) {
            c.all = false;
            uint64_t bits = 0;
            for (uint32_t i = 0; i < c.pending(); ++i) {
                if (i % 64 == 0) bits = rng.Next();
                if (bits >> (i % 64) & 1) c.kept.push_back(c.durable + i);
            }
            if (c.kept.size() == c.pending()) {
                c.all = true;
                c.kept.clear();
            } else {
                lost_any = true;
            }
        }
        s->disks.push_back(std::move(c));
    }
    return lost_any;
}

}  // namespace

State PrefixState(const Recording &rec, uint32_t cut)
{
    State s;
    s.id = cut;
    s.cut = cut;
    for (const RecDisk &d : rec.disks()) s.disks.push_back(CutOf(d, cut));
    return s;
}

std::vector<State> GenerateStates(const Recording &rec, uint64_t seed, uint32_t count)
{
    std::vector<State> states;
    std::vector<uint32_t> cuts;
    for (uint32_t p = 0; p <= rec.count(); ++p) {
        states.push_back(PrefixState(rec, p));
        for (const DiskCut &c : states.back().disks)
            if (c.pending() > 0) {
                cuts.push_back(p);
                break;
            }
    }
    if (cuts.empty()) return states;

    Random rng(seed);
    std::set<std::pair<uint32_t, std::vector<std::vector<uint32_t>>>> seen;
    // A recording with few pending writes has few distinct states: stop once the draws keep
    // finding the same ones.
    for (int repeats = 0; states.size() < count && repeats < 1000;) {
        State s;
        if (!RandomState(rec, cuts, rng, &s)) {
            ++repeats;
            continue;
        }
        std::vector<std::vector<uint32_t>> key;
        for (const DiskCut &c : s.disks) key.push_back(c.all ? std::vector<uint32_t>{UINT32_MAX} : c.kept);
        if (!seen.emplace(s.cut, std::move(key)).second) {
            ++repeats;
            continue;
        }
        repeats = 0;
        s.id = static_cast<uint32_t>(states.size());
        states.push_back(std::move(s));
    }
    return states;
}

std::vector<uint32_t> KeptWrites(const RecDisk &disk, const DiskCut &cut)
{
    std::vector<uint32_t> events(disk.writes.begin(), disk.writes.begin() + (cut.all ? cut.upto : cut.durable));
    if (!cut.all)
        for (uint32_t pos : cut.kept) events.push_back(disk.writes[pos]);
    return events;
}

}  // namespace crashstates
