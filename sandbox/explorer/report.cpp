/* Invariants, state lines and the summary. */
#include "report.h"

namespace crashstates {

namespace {

/* A complete set, old or new. */
bool Whole(Boot2 b) { return b == Boot2::kOld || b == Boot2::kNew; }

}  // namespace

// std::map iterates in key order, so {"mix":1, "old":2} gives "mix 1, old 2".
std::string Counts(const std::map<std::string, uint32_t> &counts, const std::string &none)
{
    std::string text;
    for (const auto &[name, n] : counts) text += (text.empty() ? "" : ", ") + name + " " + std::to_string(n);
    return text.empty() ? none : text;
}

// roles.boot2 is used unchecked and must index looks. volume, tmp and log may be -1. success stays
// unknown unless tmp or log is present, and becomes yes when either one reports success.
Verdict Judge(const Roles &roles, const std::vector<const DiskLook *> &looks, const std::string &phase,
              Boot2 final_boot2, Staged final_staged)
{
    Verdict v;
    v.phase = phase;
    v.boot2 = looks[roles.boot2]->boot2;
    v.boot2_read = looks[roles.boot2]->boot2_read;
    if (roles.volume >= 0) {
        v.backup = looks[roles.volume]->backup;
        v.staged = looks[roles.volume]->staged;
    }
    if (roles.tmp >= 0 || roles.log >= 0)
        v.success = (roles.tmp >= 0 && looks[roles.tmp]->progress_success) ||
                            (roles.log >= 0 && looks[roles.log]->log_success)
                        ? Success::kYes
                        : Success::kNo;

    // I1 holds when the checked class or the class as it lies is a complete set, or when the
    // backup is complete.
    if (!Whole(v.boot2) && !Whole(v.boot2_read) && v.backup != Backup::kComplete) v.faults.push_back("I1");
    if (v.boot2 == Boot2::kMix) v.faults.push_back("I2");
    if (v.staged == Staged::kPartial) v.faults.push_back("I3");
    // I4 is judged only for states whose success is yes.
    if (v.success == Success::kYes && (v.boot2 != final_boot2 || v.staged != final_staged)) v.faults.push_back("I4");
    return v;
}

std::string StateLine(const Recording &rec, const State &s, const std::vector<const DiskLook *> &looks,
                      const Verdict &v)
{
    std::string line = "state " + std::to_string(s.id) + " cut " + std::to_string(s.cut) + " phase " + v.phase + " |";
    for (size_t i = 0; i < s.disks.size(); ++i) {
        const DiskLook &l = *looks[i];
        // Each disk shows kept/pending writes, then "unmountable" or its e2fsck outcome.
        line += (i ? ", " : " ") + rec.disks()[i].name + " " + std::to_string(s.disks[i].kept_count()) + "/" +
                std::to_string(s.disks[i].pending()) + " " + (l.mount_failed ? "unmountable" : Name(l.fsck.outcome));
    }
    // The as-read class is added in parentheses only when e2fsck -p cannot repair boot2 and the
    // partition reads differently as it lies.
    line += std::string(" | boot2 ") + Name(v.boot2) +
            (v.boot2 == Boot2::kUnrepairable && v.boot2_read != v.boot2 ? std::string(" (reads ") + Name(v.boot2_read) + ")" : "") +
            ", backup " + Name(v.backup) + ", staged " + Name(v.staged) +
            ", success " + Name(v.success) + " |";
    if (v.faults.empty()) return line + " ok";
    line += " FAULT";
    for (const std::string &f : v.faults) line += " " + f;
    return line;
}

void Summary::Add(uint32_t id, const Verdict &v)
{
    // phases_ is sorted by name, so order_ keeps the order in which phases first appear, for Text.
    auto [it, fresh] = phases_.try_emplace(v.phase);
    if (fresh) order_.push_back(v.phase);
    Phase &p = it->second;
    ++p.states;
    ++p.boot2[Name(v.boot2)];
    // Counts the unrepairable states that would still boot from a complete set as they lie.
    if (v.boot2 == Boot2::kUnrepairable && Whole(v.boot2_read)) ++p.readable;
    ++p.backup[Name(v.backup)];
    ++p.staged[Name(v.staged)];
    for (const std::string &f : v.faults) ++p.faults[f];
    // Ids are kept in the order Add is called.
    if (!v.faults.empty()) faulty_.push_back(id);
    ++states_;
}

std::string Summary::Text() const
{
    std::string text = "summary by phase (what the next boot finds):\n";
    for (const std::string &name : order_) {
        // at() cannot throw, because Add emplaced every name in order_.
        const Phase &p = phases_.at(name);
        std::string faults;
        for (const auto &[f, n] : p.faults) faults += (faults.empty() ? "" : ", ") + f + " in " + std::to_string(n);
        text += "  phase " + name + " (" + std::to_string(p.states) + (p.states == 1 ? " state)" : " states)") +
                " | boot2 " + Counts(p.boot2, "-") +
                (p.readable ? " (unrepairable, a verified set as it lies: " + std::to_string(p.readable) + ")" : "") +
                " | backup " + Counts(p.backup, "-") + " | staged " +
                Counts(p.staged, "-") + " | " + (faults.empty() ? "invariants hold" : "violated: " + faults) + "\n";
    }
    return text;
}

}  // namespace crashstates
