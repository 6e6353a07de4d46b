/* Choosing the states to run again and judging the runs. */
#include "rerun_plan.h"

#include <stdlib.h>

#include <algorithm>
#include <random>
#include <utility>

namespace crashstates {

// "-" ranks 0, and a string shorter than three characters or without ':' second ranks -1. A '-'
// after the colon ranks 9 whatever the letter, so "C:-26" is 9. Otherwise P's number picks the
// step: "P:35" is at least 30 and below 40, so it ranks 4.
int PhaseRank(const std::string &phase)
{
    if (phase == "-") return 0;
    if (phase.size() < 3 || phase[1] != ':') return -1;
    const char letter = phase[0];
    const int number = atoi(phase.c_str() + 2);
    if (phase[2] == '-') return 9;
    switch (letter) {
    case 'A': return 1;
    case 'P':
        return number < 10 ? 2 : number < 30 ? 3 : number < 40 ? 4 : number < 60 ? 5 : number < 70 ? 6 : 7;
    case 'C': return 8;
    case 'R':
    case 'S': return 10;
    default: return -1;
    }
}

// The tests run in order, so rank 9 with restoring true is still "ending". Rank 4 with an
// incomplete backup is "before the backup". Rank 6 takes the partition's class unless boot2 is
// new; that case, like rank 7 or 8, is "after the install". Rank -1 skips the backup test and
// takes the partition's class.
std::string RerunClass(int rank, const Verdict &v, bool restoring)
{
    if (rank >= 9) return "ending";
    if (restoring) return "restore";
    if (rank >= 0 && rank < 5 && v.backup != Backup::kComplete) return "before the backup";
    if (rank <= 5 || (rank == 6 && v.boot2 != Boot2::kNew)) return Name(v.boot2);
    return "after the install";
}

const std::vector<std::string> &RerunClassOrder()
{
    static const std::vector<std::string> order = {"before the backup", "old", "new", "fallback", "unrepairable",
                                                   "mix", "restore", "after the install", "ending"};
    return order;
}

// Only classes listed in RerunClassOrder can be picked. Example after the shuffle: old [a,b,c],
// new [d], restore [e,f]. With first_class 1 the turn runs new, restore, old, so count 4 yields d,
// e, a, f.
std::vector<const State *> PickReruns(const std::vector<std::pair<const State *, std::string>> &candidates,
                                      uint64_t seed, uint32_t count, size_t first_class)
{
    std::map<std::string, std::vector<const State *>> by_class;
    for (const auto &[state, cls] : candidates) by_class[cls].push_back(state);
    // A draw of our own (Fisher-Yates over a standard engine): the same seed picks the same states
    // with any standard library.
    std::mt19937_64 rng(seed ^ 0x5DEECE66Dull);
    // The map walks the classes in sorted key order, so each class gets the same share of the
    // engine's draws on every run.
    for (auto &[cls, states] : by_class)
        for (size_t i = states.size(); i > 1; --i) std::swap(states[i - 1], states[rng() % i]);
    std::vector<std::string> order;
    for (const std::string &cls : RerunClassOrder())
        if (by_class.count(cls)) order.push_back(cls);
    if (!order.empty()) std::rotate(order.begin(), order.begin() + first_class % order.size(), order.end());
    std::vector<const State *> picked;
    // Each round takes the round-th state of every class that still has one. A round that adds
    // none ends the loop, so few candidates stop it early, and a count of 0 never starts it.
    for (size_t round = 0; picked.size() < count; ++round) {
        bool any = false;
        for (const std::string &cls : order) {
            auto it = by_class.find(cls);
            if (it == by_class.end() || round >= it->second.size() || picked.size() >= count) continue;
            picked.push_back(it->second[round]);
            any = true;
        }
        if (!any) break;
    }
    return picked;
}

std::string DescribeOutcome(const Outcome &o)
{
    if (!o.started) return "not run";
    return "exit " + std::to_string(o.exit_status) + (o.timed_out ? " (timed out)" : "") + ", record " + o.record +
           ", boot2 " + Name(o.boot2) + ", e2fsck -fn " + std::to_string(o.fsck) + ", vexab@ckup " + Name(o.backup) +
           (o.retired ? ", vexab@ckup.retired left" : "") + (o.partial ? ", partial archive left" : "");
}

// Exit, record, boot2 and the backup are compared with the clean run. A timeout, a nonzero e2fsck,
// a retired folder or a partial archive count alone, whatever the clean run did.
std::vector<std::string> RerunDifferences(const Outcome &rerun, const Outcome &clean)
{
    std::vector<std::string> d;
    if (!rerun.started) {
        d.push_back("the appliance did not start on the state's disks");
        return d;
    }
    auto differ = [&](const std::string &what, const std::string &got, const std::string &want) {
        if (got != want) d.push_back(what + " " + got + " (a clean run: " + want + ")");
    };
    differ("exit", std::to_string(rerun.exit_status), std::to_string(clean.exit_status));
    differ("record", rerun.record, clean.record);
    differ("boot2", Name(rerun.boot2), Name(clean.boot2));
    differ("vexab@ckup", Name(rerun.backup), Name(clean.backup));
    if (rerun.timed_out) d.push_back("timed out");
    if (rerun.fsck != 0) d.push_back("e2fsck -fn " + std::to_string(rerun.fsck));
    if (rerun.retired) d.push_back("vexab@ckup.retired left");
    if (rerun.partial) d.push_back("the decompression's temporary archive left");
    return d;
}

RerunSummary::RerunSummary(std::string noun, std::string by, std::string does, std::string verdict)
    : noun_(std::move(noun)), by_(std::move(by)), does_(std::move(does)), verdict_(std::move(verdict))
{
}

// A group's first Add fixes its place in Text. Runs and ok go to both the group and the class,
// while the per-class tally inside the group feeds the group's line.
void RerunSummary::Add(const std::string &group, const std::string &cls, const std::string &id, bool ok)
{
    auto [it, fresh] = groups_.try_emplace(group);
    if (fresh) order_.push_back(group);
    for (Counts *c : {&it->second, &classes_[cls]}) {
        ++c->runs;
        c->ok += ok;
    }
    ++it->second.classes[cls];
    if (!ok) faulty_.push_back(id);
    ++runs_;
}

std::string RerunSummary::Text() const
{
    // For example "3 as a clean run, 1 not"; the tail appears only when some run was not ok.
    auto verdict = [this](const Counts &c) {
        return std::to_string(c.ok) + " " + verdict_ +
               (c.ok == c.runs ? std::string() : ", " + std::to_string(c.runs - c.ok) + " not");
    };
    std::string text = noun_ + "s by " + by_ + " (" + does_ + "):\n";
    for (const std::string &name : order_) {
        const Counts &c = groups_.at(name);
        // qualified: the class's own Counts hides it
        text += "  " + by_ + " " + name + " (" + std::to_string(c.runs) + " " + noun_ + (c.runs == 1 ? ")" : "s)") +
                " | " + crashstates::Counts(c.classes, "") + " | " + verdict(c) + "\n";
    }
    text += noun_ + "s by class:";
    for (const std::string &cls : RerunClassOrder()) {
        auto it = classes_.find(cls);
        if (it != classes_.end()) text += " " + cls + " " + std::to_string(it->second.ok) + "/" + std::to_string(it->second.runs) + ";";
    }
    // Drops the last class's ';' before the closing note; with no classes the text ends at the
    // heading's ':'.
    if (text.back() == ';') text.pop_back();
    return text + " (" + verdict_ + " / run)\n";
}

}  // namespace crashstates
