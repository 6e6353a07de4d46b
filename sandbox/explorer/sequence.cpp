/* The kinds of sequences, what a sequence's outcome looks like on the wire, and the rule it is
 * held to. */
#include "sequence.h"

#include <sstream>

namespace crashstates {

namespace {

/* The code and record of a run that rolls back after its flash phase: the staging failed. */
constexpr int kStagingFailure = 26;
// The record F must leave, alongside kStagingFailure; JudgeSequence holds F to both.
constexpr char kStagingRecord[] = "C:-26";

// Empty fields are written as "-" so each line keeps its token count under whitespace-split
// reading. FromDash turns "-" back into empty, so a field whose own text is "-" also comes back
// empty.
std::string OrDash(const std::string &text) { return text.empty() ? "-" : text; }
std::string FromDash(const std::string &text) { return text == "-" ? "" : text; }

void EncodeHeld(std::ostream &out, const Held &h)
{
    // This round-trips only while set and images hold no whitespace, since DecodeHeld reads three
    // whitespace-separated tokens.
    out << h.there << ' ' << OrDash(h.set) << ' ' << OrDash(h.images);
}

bool DecodeHeld(std::istream &in, Held *h)
{
    std::string set, images;
    if (!(in >> h->there >> set >> images)) return false;
    h->set = FromDash(set);
    h->images = FromDash(images);
    return true;
}

void EncodeMoment(std::ostream &out, char when, const Moment &m)
{
    out << when << " boot2 ";
    EncodeHeld(out, m.boot2);
    out << '\n' << when << " list " << m.list << '\n';
    // ref is always written as two tokens, "- -" when absent, because the decoder reads a token
    // and a volume.
    out << when << " ref " << (m.ref.empty() ? "- -" : m.ref) << '\n';
    out << when << " open " << OrDash(m.open) << '\n';
    // Writes one line per folder; the decoder appends each in turn, so the list comes back in the
    // same order.
    for (const auto &[path, held] : m.folders) {
        out << when << " folder " << path << ' ';
        EncodeHeld(out, held);
        out << '\n';
    }
}

/* One line of a moment, its letter already read. */
bool DecodeMomentLine(std::istream &in, Moment *m)
{
    // An unknown key or a short line returns false, and that fails the whole decode.
    std::string key;
    if (!(in >> key)) return false;
    if (key == "boot2") return DecodeHeld(in, &m->boot2);
    if (key == "list") return static_cast<bool>(in >> m->list);
    if (key == "ref") {
        std::string token, volume;
        if (!(in >> token >> volume)) return false;
        m->ref = token == "-" ? "" : token + " " + volume;
        return true;
    }
    if (key == "open") {
        std::string open;
        if (!(in >> open)) return false;
        m->open = FromDash(open);
        return true;
    }
    if (key == "folder") {
        std::pair<std::string, Held> folder;
        if (!(in >> folder.first) || !DecodeHeld(in, &folder.second)) return false;
        m->folders.push_back(std::move(folder));
        return true;
    }
    return false;
}

std::string Describe(const Moment &m)
{
    std::string text = "boot2 " + m.boot2.images + (m.boot2.there && !m.list ? " (its list fails)" : "");
    if (!m.open.empty()) text += ", the open backup holds " + m.open;
    for (const auto &[path, held] : m.folders) text += ", " + path + " " + held.images;
    return text;
}

/* A complete set survives somewhere while the partition does not hold one. */
void NeverLost(const Moment &m, const std::string &when, std::vector<std::string> *faults)
{
    // Returns at the first whole set found, on the partition or in any folder; only a moment with
    // none at all adds a fault.
    if (!m.boot2.set.empty()) return;
    for (const auto &[path, held] : m.folders)
        if (!held.set.empty()) return;
    faults->push_back(when + " no whole set is left: " + Describe(m));
}

}  // namespace

const std::vector<SequenceKind> &SequenceKinds()
{
    static const std::vector<SequenceKind> kinds = {
        {"same patch", NextRun::kSamePatch, "new"},
        {"small update", NextRun::kSmall, "small"},
        {"noflashupdate", NextRun::kNoFlash, ""},
        {"other volume", NextRun::kOtherVolume, "new"},
        {"after the end", NextRun::kNone, ""},
    };
    return kinds;
}

bool SequenceSetup::Runs(const SequenceKind &kind) const
{
    switch (kind.x) {
    case NextRun::kSmall: return !small.empty();
    case NextRun::kNoFlash: return !noflash.empty();
    case NextRun::kOtherVolume: return !other_volume.empty();
    default: return true;
    }
}

std::vector<std::pair<std::string, std::string>> SequenceSetup::PatchSets() const
{
    std::vector<std::pair<std::string, std::string>> sets = {{"failing", failing}};
    if (!small.empty()) sets.emplace_back("small", small);
    if (!noflash.empty()) sets.emplace_back("noflash", noflash);
    return sets;
}

std::string Encode(const Moment &m)
{
    std::ostringstream out;
    EncodeMoment(out, 'M', m);
    return out.str();
}

// Every line must start with "M" and parse, and an empty line fails. Folders are appended to m, so
// m should start empty.
bool Decode(const std::string &text, Moment *m)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string letter;
        if (!(in >> letter) || letter != "M" || !DecodeMomentLine(in, m)) return false;
    }
    return true;
}

std::string Encode(const SequenceRun &run)
{
    std::ostringstream out;
    out << "started " << run.started << "\nx " << run.x_exit << ' ' << run.x_record << "\nf " << run.f_exit << ' '
        << run.f_record << "\nfsck " << run.fsck << '\n';
    EncodeMoment(out, 'S', run.at_state);
    EncodeMoment(out, 'X', run.after_x);
    EncodeMoment(out, 'F', run.after_f);
    out << '\n' << run.log;
    return out.str();
}

bool Decode(const std::string &text, SequenceRun *run)
{
    // The header ends at the first blank line, which Encode writes right after the F moment. The
    // log that follows may hold blank lines of its own, since only the first is searched for.
    const size_t end = text.find("\n\n");
    if (end == std::string::npos) return false;
    std::istringstream lines(text.substr(0, end + 1));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        bool ok;
        if (key == "started") ok = static_cast<bool>(in >> run->started);
        else if (key == "x") ok = static_cast<bool>(in >> run->x_exit >> run->x_record);
        else if (key == "f") ok = static_cast<bool>(in >> run->f_exit >> run->f_record);
        else if (key == "fsck") ok = static_cast<bool>(in >> run->fsck);
        else if (key == "S") ok = DecodeMomentLine(in, &run->at_state);
        else if (key == "X") ok = DecodeMomentLine(in, &run->after_x);
        else if (key == "F") ok = DecodeMomentLine(in, &run->after_f);
        else ok = false;
        if (!ok) return false;
    }
    run->log = text.substr(end + 2);
    return true;
}

// Example: the partition holds "old" and names no open backup, so want is "old". If X is "small
// update" and exits 0, want becomes "small" and F must restore "small". Had X exited 3, that exit
// is a fault and F is judged against "old".
std::vector<std::string> JudgeSequence(const SequenceKind &kind, const SequenceRun &run, int clean_exit,
                                       std::string *named)
{
    named->clear();
    if (!run.started) return {"the appliance did not start on the state's disks"};
    std::vector<std::string> faults;
    // The state's own: the set of the backup its partition names as open, or the partition's.
    std::string want = run.at_state.open.empty() ? run.at_state.boot2.set : run.at_state.open;
    if (kind.x != NextRun::kNone) {
        // Only runs of the recorded patch are expected to end as the clean run does; the other
        // patches must exit 0.
        const bool same = kind.x == NextRun::kSamePatch || kind.x == NextRun::kOtherVolume;
        const int x_want = same ? clean_exit : 0;
        if (run.x_exit != x_want)
            faults.push_back("X exit " + std::to_string(run.x_exit) + " (expected " + std::to_string(x_want) + ")");
        // A run that ended after it wrote the partition leaves its own set, or rolls back to the state's.
        if (run.x_exit == 0 && *kind.x_set) want = kind.x_set;
        // An empty x_set means X never writes the partition, so its images and open backup must
        // stay as the state left them. Otherwise the partition must hold want and name no open
        // backup.
        if (!*kind.x_set) {
            if (run.after_x.boot2.images != run.at_state.boot2.images)
                faults.push_back("X, which never writes the boot partition, changed it to " + run.after_x.boot2.images);
            if (run.after_x.open != run.at_state.open)
                faults.push_back("X changed the open backup's set from " + OrDash(run.at_state.open) + " to " +
                                 OrDash(run.after_x.open));
        } else {
            if (!want.empty() && run.after_x.boot2.set != want)
                faults.push_back("after X boot2 " + run.after_x.boot2.images + " (the rule names " + want + ")");
            if (!run.after_x.open.empty())
                faults.push_back("after X the partition still names an open backup of " + run.after_x.open);
        }
        NeverLost(run.after_x, "after X", &faults);
    }
    *named = want;
    // With no set named, F's set comparison is skipped and this single fault stands in its place.
    if (want.empty())
        faults.push_back("the state names no whole set (" + Describe(run.at_state) + ")");
    // Both the exit and the record are checked, so F must fail at staging and not at some earlier
    // step.
    if (run.f_exit != kStagingFailure || run.f_record != kStagingRecord)
        faults.push_back("F exit " + std::to_string(run.f_exit) + ", record " + run.f_record + " (expected " +
                         std::to_string(kStagingFailure) + ", " + kStagingRecord + ")");
    if (!want.empty() && run.after_f.boot2.set != want)
        faults.push_back("F's roll back left boot2 " + run.after_f.boot2.images + " (the rule names " + want + ")");
    if (!run.after_f.open.empty())
        faults.push_back("after F the partition still names an open backup of " + run.after_f.open);
    if (run.fsck != 0) faults.push_back("e2fsck -fn " + std::to_string(run.fsck) + " after F");
    NeverLost(run.after_f, "after F", &faults);
    return faults;
}

std::string DescribeSequence(const SequenceKind &kind, const SequenceRun &run)
{
    // kNone kinds have no X, so that part is left out.
    if (!run.started) return "not run";
    std::string text = "state: " + Describe(run.at_state);
    if (kind.x != NextRun::kNone)
        text += " | X: exit " + std::to_string(run.x_exit) + ", record " + run.x_record + ", " + Describe(run.after_x);
    return text + " | F: exit " + std::to_string(run.f_exit) + ", record " + run.f_record + ", " +
           Describe(run.after_f) + ", e2fsck -fn " + std::to_string(run.fsck);
}

}  // namespace crashstates
