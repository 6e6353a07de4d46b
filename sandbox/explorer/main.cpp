/* crashstates: rebuilds what a power cut at each point of a recorded update could leave on the
 * appliance's disks, looks at every state as the next boot would, and checks the durability
 * promises of the update against it. Test infrastructure, not product. */
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "classify.h"
#include "image.h"
#include "inspect.h"
#include "internal.h"
#include "raii.h"
#include "recording.h"
#include "report.h"
#include "rerun.h"
#include "rerun_plan.h"
#include "sequence.h"
#include "states.h"

using namespace crashstates;

namespace {

// Exit statuses: kFaults when an invariant fails, kError for usage errors or when the checks
// cannot run.
constexpr int kOk = 0, kFaults = 1, kError = 2;
// EnterPrivateWorkspace lays a tmpfs here; the image builder, the inspector and every rerun work
// under it.
constexpr char kWorkDir[] = "/tmp";  // a tmpfs of our own in the private namespace

const char kUsage[] =
    "usage: crashstates REC --patch PATH [--states N] [--seed S] [--state ID] [--keep DIR] [--verbose]\n"
    "                   [--rerun SCENARIO [--reruns N] [--jobs N] [--sequences N --failing PATH [--small PATH]\n"
    "                   [--noflash PATH] [--other-volume PATH] [--sequence-appliance SCENARIO]] [-- OPTION...]]\n"
    "\n"
    "  REC          a recording folder (disks, base/NAME.img, events, data)\n"
    "  --patch      the patch folder in the appliance (\"/volume1/patch\"): its images are the new ones\n"
    "  --states N   how many states in all (default 200); every prefix state is always explored\n"
    "  --seed S     seed of the random states (default: from the time); printed first\n"
    "  --state ID   rebuild only that state of a run with the same seed\n"
    "  --keep DIR   with --state: leave the state's disk images and e2fsck output in DIR\n"
    "  --verbose    tell why each class was given\n"
    "  --rerun      the appliance's scenario file: run the update again from states before a durable\n"
    "               success, each in a fresh appliance on the state's disks (\"/tmp\" empty), as\n"
    "               PATCH/upd@te OPTION... from the update volume, and hold it to a run from state 0\n"
    "  --reruns N   how many states are run again, spread over their classes (default 12)\n"
    "  --jobs N     reruns (and sequences) at once (default 2)\n"
    "  --sequences N  from N states per kind, spread over their classes, a sequence in one appliance: a\n"
    "               run X, then a run F that fails after its flash phase (PATH/upd@te -x on the update\n"
    "               volume, with --failing's patch, whose root payload cannot be staged); F's roll back\n"
    "               must restore the set the rule names. X is the same patch again; a small update\n"
    "               (--small's, -r VOLUME); a patch with \"noflashupdate\" (--noflash's); the same patch\n"
    "               with -v (--other-volume); or none, from the recording's last state\n"
    "  --sequence-appliance  the scenario file the sequences run in (default: --rerun's)\n"
    "\n"
    "Needs root. Exit status: 0 every invariant holds, 1 an invariant failed, 2 error.\n";

// Fields stay at their defaults unless ParseArgs sets them. state stays empty without --state.
// seed_given tells an explicit seed 0 from no seed at all.
struct Options {
    std::string rec, patch, keep, rerun;
    std::string small, noflash, failing, other_volume, sequence_appliance;
    std::vector<std::string> updater_options;
    uint32_t reruns = 12, jobs = 2, sequences = 0;
    uint32_t states = 200;
    uint64_t seed = 0;
    bool seed_given = false;
    std::optional<uint32_t> state;
    bool verbose = false;
};

int Usage(const std::string &message)
{
    fprintf(stderr, "crashstates: %s\n%s", message.c_str(), kUsage);
    return kError;
}

int Fail(const std::string &message)
{
    fprintf(stderr, "crashstates: %s\n", message.c_str());
    return kError;
}

// Empty text and a leading sign are rejected up front because strtoull would accept "-1" and wrap
// it to a huge value. Trailing characters are also rejected, so "12x" fails.
bool ParseNumber(const char *text, uint64_t max, uint64_t *out)
{
    if (!*text || *text == '-' || *text == '+') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end || v > max) return false;
    *out = v;
    return true;
}

/* 0 when parsed, otherwise the exit status. */
int ParseArgs(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument by advancing i, so the loop skips it; false when the option
        // is the last argument.
        auto value = [&](const char **v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        const char *v = nullptr;
        uint64_t n = 0;
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            exit(kOk);
        } else if (a == "--verbose") {
            o->verbose = true;
        } else if (std::string *text = a == "--patch"                ? &o->patch
                                       : a == "--keep"               ? &o->keep
                                       : a == "--rerun"              ? &o->rerun
                                       : a == "--small"              ? &o->small
                                       : a == "--noflash"            ? &o->noflash
                                       : a == "--failing"            ? &o->failing
                                       : a == "--other-volume"       ? &o->other_volume
                                       : a == "--sequence-appliance" ? &o->sequence_appliance
                                                                     : nullptr) {
            if (!value(&v) || !*v) return Usage(a + " needs a value");
            *text = v;
        } else if (a == "--states" || a == "--state" || a == "--reruns" || a == "--jobs" || a == "--sequences") {
            // The UINT32_MAX - 1 cap keeps *o.state + 1 in Explore from wrapping to 0. For
            // example, 4294967295 is refused for every 32-bit option.
            if (!value(&v) || !ParseNumber(v, UINT32_MAX - 1, &n)) return Usage(a + " needs a number");
            if (a == "--states") o->states = static_cast<uint32_t>(n);
            else if (a == "--state") o->state = static_cast<uint32_t>(n);
            else if (a == "--reruns") o->reruns = static_cast<uint32_t>(n);
            else if (a == "--sequences") o->sequences = static_cast<uint32_t>(n);
            else if (n == 0) return Usage("--jobs needs at least 1");
            else o->jobs = static_cast<uint32_t>(n);
        } else if (a == "--") {
            // Everything after "--" goes to the updater unchanged, even words that start with '-'.
            o->updater_options.assign(argv + i + 1, argv + argc);
            break;
        } else if (a == "--seed") {
            if (!value(&v) || !ParseNumber(v, UINT64_MAX, &o->seed)) return Usage("--seed needs a number");
            o->seed_given = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (o->rec.empty()) {
            o->rec = a;
        } else {
            return Usage("one recording only");
        }
    }
    if (o->rec.empty()) return Usage("missing the recording folder");
    // The patch path must be absolute. Trailing slashes are then stripped, keeping a lone "/", so
    // "/volume1/patch//" becomes "/volume1/patch".
    if (o->patch.empty() || o->patch[0] != '/') return Usage("--patch needs the patch folder's absolute path");
    while (o->patch.size() > 1 && o->patch.back() == '/') o->patch.pop_back();
    if (!o->keep.empty() && !o->state) return Usage("--keep goes with --state");
    if (o->rerun.empty() && !o->updater_options.empty()) return Usage("updater options go with --rerun");
    // The sequences need --rerun because main copies the rerun setup into each sequence's
    // appliance. They need --failing because its patch is what run F uses.
    if (o->sequences > 0 && (o->rerun.empty() || o->failing.empty()))
        return Usage("--sequences goes with --rerun and --failing");
    for (const std::string *path : {&o->small, &o->noflash, &o->failing, &o->other_volume})
        if (!path->empty() && (*path)[0] != '/') return Usage(*path + ": the appliance's paths are absolute");
    return 0;
}

/* The options that give the sequences their patches, as a command line repeats them. */
std::string SequenceOptions(const Options &o)
{
    std::string text;
    // Empty options are left out, and each kept one starts with a space, for example " --failing
    // /p --small /s".
    for (const auto &[name, value] : {std::pair{"--failing", &o.failing}, {"--small", &o.small}, {"--noflash", &o.noflash},
                                      {"--other-volume", &o.other_volume}, {"--sequence-appliance", &o.sequence_appliance}})
        if (!value->empty()) text += std::string(" ") + name + " " + *value;
    return text;
}

uint64_t TimeSeed()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Microseconds since the epoch, so two runs started within the same microsecond get the same
    // seed.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Indents each line by four spaces and drops empty lines; text without a final newline still
// prints its last line.
void PrintIndented(const std::string &text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) printf("    %.*s\n", static_cast<int>(end - start), text.c_str() + start);
        start = end + 1;
    }
}

// Flushes are counted as the events that are not writes. A negative role index prints as "not
// recorded".
std::string Describe(const Recording &rec, const Inspector &inspector, const Options &o)
{
    uint32_t writes = 0;
    std::string disks;
    for (const RecDisk &d : rec.disks()) {
        writes += static_cast<uint32_t>(d.writes.size());
        disks += " " + d.name + " (" + d.where + ")";
    }
    const Roles &r = inspector.roles();
    std::string set;
    for (const std::string &f : inspector.set()) set += " " + f;
    auto disk = [&](int i) { return i < 0 ? std::string("not recorded") : rec.disks()[i].name; };
    return "recording " + rec.dir() + ": " + std::to_string(rec.count()) + " events (" + std::to_string(writes) +
           " writes, " + std::to_string(rec.count() - writes) + " flushes) on" + disks + "\n" + "patch " + o.patch +
           " on " + disk(r.patch) + ":" + set + "; update volume: " + disk(r.volume) +
           "; progress record: " + disk(r.tmp) + "; update log: " + disk(r.log) + "\n";
}

/* " 3 17 42": the ids of the faulty states. */
std::string Ids(const std::vector<uint32_t> &ids)
{
    std::string text;
    for (uint32_t id : ids) text.append(" ").append(std::to_string(id));
    return text;
}

std::string Ids(const std::vector<std::string> &ids)
{
    std::string text;
    for (const std::string &id : ids) text.append(" ").append(id);
    return text;
}

/* Leaves the state's disks as the power cut left them, with what e2fsck said of each. */
void Keep(const Recording &rec, ImageBuilder &builder, int dirfd, const State &s, const std::string &line,
          const std::vector<const DiskLook *> &looks)
{
    std::string text = line + "\n";
    for (size_t i = 0; i < rec.disks().size(); ++i) {
        const RecDisk &d = rec.disks()[i];
        std::string error;
        if (!builder.BuildDisk(static_cast<uint32_t>(i), KeptWrites(d, s.disks[i]), dirfd, d.name + ".img", &error))
            throw std::runtime_error(error);
        text += "\n" + d.name + ".img: " + d.where + ", " + d.fstype + " at " + std::to_string(d.fs_offset) +
                ", e2fsck " + std::to_string(looks[i]->fsck.code) + "\n" + looks[i]->fsck.output + looks[i]->notes;
    }
    if (!WriteAt(dirfd, "state.txt", text)) throw std::runtime_error(std::string("state.txt: ") + strerror(errno));
}

/* The first boot partition write of a roll back's restore: one once the staging has begun (the
 * flash phase's last unmount comes after its own last record); 0 when the run has none. */
uint32_t RestoreStart(const Recording &rec, const Roles &r, const std::function<std::string(uint32_t)> &phase_at)
{
    for (uint32_t e : rec.disks()[r.boot2].writes)
        if (PhaseRank(phase_at(e)) >= 8) return e;
    return 0;
}

/* " ok", or " FAULT I5: what; what else". */
std::string Judgement(const char *invariant, const std::vector<std::string> &faults)
{
    if (faults.empty()) return " ok";
    std::string text = std::string(" FAULT ") + invariant + ":";
    for (size_t i = 0; i < faults.size(); ++i) text += (i ? "; " : " ") + faults[i];
    return text;
}

/* A run's line, its log where it failed (or with --verbose), and both in the kept folder. */
void Report(const Options &o, int keep_fd, const std::string &log_name, const std::string &line, bool faulty,
            const std::string &log)
{
    printf("%s\n", line.c_str());
    if (faulty || o.verbose) PrintIndented(log);
    if (keep_fd >= 0 && !WriteAt(keep_fd, log_name.c_str(), line + "\n" + log))
        fprintf(stderr, "crashstates: %s: %s\n", log_name.c_str(), strerror(errno));
}

/* Where each state lies in the run: its phase and its class for the reruns. */
using About = std::map<uint32_t, std::pair<std::string, std::string>>;

/* From a sample of the states (for each kind; "after the end" from the recording's last state),
 * a run X and a run F in one appliance, each held to the rule of which set a roll back restores. */
int RunSequences(const Options &o, const Recording &rec, ImageBuilder &builder, const Inspector &inspector,
                 const SequenceSetup &setup, const std::vector<std::pair<const State *, std::string>> &candidates,
                 const About &about, int keep_fd)
{
    // The prefix state after every event. It serves the kinds with no run X, and only when it was
    // judged and so has an entry in about.
    const State last = PrefixState(rec, rec.count());
    struct Job {
        const State *state;
        const SequenceKind *kind;
    };
    std::vector<Job> jobs;
    const std::vector<SequenceKind> &kinds = SequenceKinds();
    for (size_t k = 0; k < kinds.size(); ++k) {
        if (!setup.Runs(kinds[k])) continue;
        // A kind without run X gets at most one job, the last state, and draws no sample.
        if (kinds[k].x == NextRun::kNone) {
            if (about.count(last.id)) jobs.push_back({&last, &kinds[k]});
            continue;
        }
        // Each kind draws its own states, beginning where the kind before it stopped in the classes.
        for (const State *s : PickReruns(candidates, o.seed + 0x9E3779B97F4A7C15ull * (k + 1), o.sequences,
                                         k * o.sequences))
            jobs.push_back({s, &kinds[k]});
    }
    printf("sequences: %zu, each a run X then a run F that fails after its flash phase, %u at once\n", jobs.size(),
           o.jobs);
    // The states follow job order, so the index ForkEach passes back is the index into jobs.
    std::vector<const State *> states;
    for (const Job &j : jobs) states.push_back(j.state);

    RerunSummary summary("sequence", "kind", "what F's roll back restores", "as the rule names");
    ForkEach(
        rec, builder, setup.appliance.disks, states, o.jobs, kWorkDir,
        [&](size_t i, const std::map<std::string, std::string> &images) {
            // This runs in a forked child; the outcome crosses back to the parent as encoded text.
            return Encode(RunSequence(setup, *jobs[i].kind, inspector, images));
        },
        [&](size_t i, const std::string &text, int status) {
            const State &s = *jobs[i].state;
            const SequenceKind &kind = *jobs[i].kind;
            SequenceRun run;
            // When the child's text does not decode, an empty run carrying the exit status in its
            // log is judged instead of being skipped.
            if (!Decode(text, &run)) {
                run = SequenceRun{};
                run.log = "the sequence's child ended with status " + std::to_string(status) + " and no outcome\n";
            }
            std::string named;
            const std::vector<std::string> faults = JudgeSequence(kind, run, setup.clean_exit, &named);
            // about.at cannot miss here: every candidate, and the last state, was only taken when
            // about has its id.
            const auto &[phase, cls] = about.at(s.id);
            const std::string line = "sequence state " + std::to_string(s.id) + " cut " + std::to_string(s.cut) +
                                     " phase " + phase + " class " + cls + " kind " + kind.name + " | " +
                                     DescribeSequence(kind, run) + " | F restores " +
                                     (named.empty() ? std::string("?") : named) + " |" + Judgement("I6", faults);
            std::string log_name = std::string("sequence-") + kind.name + ".log";
            // Spaces in the kind's name become hyphens; a kind "a b" writes "sequence-a-b.log".
            std::replace(log_name.begin(), log_name.end(), ' ', '-');
            Report(o, keep_fd, log_name, line, !faults.empty(), run.log);
            summary.Add(kind.name, cls, std::to_string(s.id) + " (" + kind.name + ")", faults.empty());
        });
    printf("%s", summary.Text().c_str());
    // The printed command repeats the seed and every sequence option, so one faulty state can be
    // rebuilt by hand.
    if (!summary.faulty().empty()) {
        std::string options;
        for (const std::string &a : setup.appliance.options) options += " " + a;
        printf("states whose sequence breaks the rule:%s\nrebuild one with: crashstates %s --patch %s --seed %llu "
               "--state ID --keep DIR --rerun %s --reruns 0 --sequences 1%s --%s\n",
               Ids(summary.faulty()).c_str(), rec.dir().c_str(), o.patch.c_str(),
               static_cast<unsigned long long>(o.seed), o.rerun.c_str(), SequenceOptions(o).c_str(), options.c_str());
    }
    printf("sequences: %u, %zu faults, seed %llu\n", summary.runs(), summary.faulty().size(),
           static_cast<unsigned long long>(o.seed));
    return summary.faulty().empty() ? kOk : kFaults;
}

/* The fifth invariant: the states before a durable success run again, each held to the run from
 * state 0 (a clean start); then the sequences. */
int RerunStates(const Options &o, const Recording &rec, ImageBuilder &builder, const Inspector &inspector,
                const RerunSetup &setup, const SequenceSetup *sequences,
                const std::vector<std::pair<const State *, Verdict>> &judged, const Verdict &final_verdict,
                const std::function<std::string(uint32_t)> &phase_at, int keep_fd)
{
    // States cut at or after this write are classed as lying in the restore; 0 disables that test.
    const uint32_t restore = RestoreStart(rec, inspector.roles(), phase_at);
    std::vector<std::pair<const State *, std::string>> candidates;
    About about;
    for (const auto &[s, v] : judged) {
        // The class comes from the phase's rank, the verdict, and whether the cut falls at or
        // after the restore start.
        const std::string cls = RerunClass(PhaseRank(v.phase), v, restore != 0 && s->cut >= restore);
        about[s->id] = {v.phase, cls};
        // State 0 is left out because it is the clean run itself; states whose success record is
        // durable are not run again.
        if (s->id != 0 && v.success != Success::kYes) candidates.emplace_back(s, cls);
    }
    std::vector<const State *> picked;
    // With --state, judged holds only that state, so picked is that one state or nothing.
    if (o.state) {
        for (const auto &[s, cls] : candidates) picked.push_back(s);
        if (picked.empty()) printf("state %u is not run again: its success record is durable\n", *o.state);
    } else {
        picked = PickReruns(candidates, o.seed, o.reruns);
    }
    printf("reruns: the clean run (state 0), then %zu of %zu states before a durable success, %u at once\n",
           picked.size(), candidates.size(), o.jobs);

    Outcome clean;
    const State zero = PrefixState(rec, 0);
    // State 0 runs alone, with one job, before the others, because every rerun is compared with
    // its outcome.
    RerunAll(rec, builder, inspector, setup, {&zero}, 1, kWorkDir, [&](const State &, const Outcome &out) { clean = out; });
    printf("clean run (state 0): %s\n", DescribeOutcome(clean).c_str());
    // The clean run must start, finish in time, leave e2fsck at 0 and end neither retired nor
    // partial; otherwise no difference from it could be judged.
    if (!clean.started || clean.timed_out || clean.fsck != 0 || clean.retired || clean.partial) {
        PrintIndented(clean.log);
        return Fail("the clean run did not end with a clean boot partition: the reruns cannot be judged");
    }
    // The recording ends when the run does, before what it has not flushed reaches the disks.
    if (clean.boot2 != final_verdict.boot2 || clean.backup != final_verdict.backup)
        printf("note: the recording's last state holds boot2 %s, vexab@ckup %s: not all of the run's ending was flushed\n",
               Name(final_verdict.boot2), Name(final_verdict.backup));

    RerunSummary summary("rerun", "phase", "what the next run does", "as a clean run");
    RerunAll(rec, builder, inspector, setup, picked, o.jobs, kWorkDir, [&](const State &s, const Outcome &out) {
        const auto &[phase, cls] = about[s.id];
        const std::vector<std::string> diffs = RerunDifferences(out, clean);
        const std::string line = "rerun state " + std::to_string(s.id) + " cut " + std::to_string(s.cut) + " phase " +
                                 phase + " class " + cls + " | " + DescribeOutcome(out) + " |" + Judgement("I5", diffs);
        Report(o, keep_fd, "rerun.log", line, !diffs.empty(), out.log);
        summary.Add(phase, cls, std::to_string(s.id), diffs.empty());
    });
    printf("%s", summary.Text().c_str());
    if (!summary.faulty().empty()) {
        std::string options;
        for (const std::string &a : setup.options) options += " " + a;
        printf("states the next run does not recover from:%s\nrebuild one with: crashstates %s --patch %s --seed %llu "
               "--state ID --keep DIR --rerun %s --%s\n",
               Ids(summary.faulty()).c_str(), rec.dir().c_str(), o.patch.c_str(),
               static_cast<unsigned long long>(o.seed), o.rerun.c_str(), options.c_str());
    }
    printf("reruns: %u, %zu faults, seed %llu\n", summary.runs(), summary.faulty().size(),
           static_cast<unsigned long long>(o.seed));
    // Rerun faults take precedence; the sequences' result replaces kOk only.
    int result = summary.faulty().empty() ? kOk : kFaults;
    if (sequences) {
        SequenceSetup with_clean = *sequences;
        // The sequences are judged against the clean run's exit status, which is known only after
        // state 0 has run.
        with_clean.clean_exit = clean.exit_status;
        const int sequenced = RunSequences(o, rec, builder, inspector, with_clean, candidates, about, keep_fd);
        if (result == kOk) result = sequenced;
    }
    return result;
}

int Explore(const Options &o, const Recording &rec, Roles roles, int keep_fd, const RerunSetup *rerun,
            const SequenceSetup *sequences, const std::string &keep_dir)
{
    ImageBuilder builder(rec, kWorkDir);
    Inspector inspector(rec, builder, std::move(roles), kWorkDir);
    std::string error;
    // The sequences' extra patch sets are loaded before any state is judged, and any that fails to
    // load stops the run.
    if (!inspector.LoadImageSet(&error)) return Fail(error);
    if (sequences)
        for (const auto &[name, path] : sequences->PatchSets())
            if (!inspector.AddPatchSet(name, path, &error)) return Fail(error);
    const Roles &r = inspector.roles();
    printf("%s", Describe(rec, inspector, o).c_str());

    // The requested id must exist among the generated states; --states 200 --state 250 asks for
    // 251.
    const uint32_t wanted = std::max(o.states, o.state ? *o.state + 1 : 0);
    const std::vector<State> states = GenerateStates(rec, o.seed, wanted);
    // The ids below count + 1 are prefix states, one for each cut from 0 to count; the random
    // states follow them.
    const uint32_t prefixes = rec.count() + 1;
    // GenerateStates may give fewer states than wanted, since they must be distinct.
    if (o.state && *o.state >= states.size())
        return Fail("no state " + std::to_string(*o.state) + " with this seed: the recording gives " +
                    std::to_string(states.size()) + " distinct states");
    if (o.state) {
        printf("rebuilding state %u (%s)\n", *o.state, *o.state < prefixes ? "a prefix state" : "a random state");
    } else {
        printf("states: %u prefix + %zu random (budget %u)\n", prefixes, states.size() - prefixes, o.states);
        if (o.states < prefixes) printf("note: the prefix states alone exceed the budget; no random state\n");
    }

    auto looks_of = [&](const State &s) {
        std::vector<const DiskLook *> looks;
        for (uint32_t d = 0; d < s.disks.size(); ++d) looks.push_back(&inspector.Look(d, s.disks[d]));
        return looks;
    };
    // The phase at a cut is the progress the inspector reads from the progress record's disk in
    // the prefix state at that cut; "-" when no disk holds that record.
    const std::function<std::string(uint32_t)> phase_at = [&](uint32_t cut) {
        if (r.tmp < 0) return std::string("-");
        return inspector.Look(static_cast<uint32_t>(r.tmp), PrefixState(rec, cut).disks[r.tmp]).progress;
    };
    const State final_state = PrefixState(rec, rec.count());
    // The recording's last state, judged with placeholder phase and expectations, supplies the
    // boot2 and staged values every other state is judged against.
    const Verdict final_verdict = Judge(r, looks_of(final_state), "-", Boot2::kUnrepairable, Staged::kUnknown);

    Summary summary;
    std::vector<std::pair<const State *, Verdict>> judged;
    for (const State &s : states) {
        if (o.state && s.id != *o.state) continue;
        const std::vector<const DiskLook *> looks = looks_of(s);
        const Verdict v = Judge(r, looks, phase_at(s.cut), final_verdict.boot2, final_verdict.staged);
        const std::string line = StateLine(rec, s, looks, v);
        printf("%s\n", line.c_str());
        if (o.verbose)
            for (const DiskLook *l : looks) PrintIndented(l->notes);
        summary.Add(s.id, v);
        judged.emplace_back(&s, v);
        // With --keep, and so with --state, at most one state reaches this line.
        if (keep_fd >= 0) Keep(rec, builder, keep_fd, s, line, looks);
    }

    printf("%s", summary.Text().c_str());
    if (!summary.faulty().empty()) {
        printf("faulty states:%s\nrebuild one with: crashstates %s --patch %s --seed %llu --state ID [--keep DIR]\n",
               Ids(summary.faulty()).c_str(), rec.dir().c_str(), o.patch.c_str(), static_cast<unsigned long long>(o.seed));
    }
    printf("crash states: %u explored, %zu faults, seed %llu\n", summary.states(), summary.faulty().size(),
           static_cast<unsigned long long>(o.seed));
    const int explored = summary.faulty().empty() ? kOk : kFaults;
    if (!rerun) return explored;

    // The scenario files written to the kept folder let the reruns of a kept state be repeated
    // from it.
    if (keep_fd >= 0 && !WriteAt(keep_fd, "rerun.scn", KeptScenario(rec, *rerun, keep_dir)))
        return Fail(keep_dir + "/rerun.scn: " + strerror(errno));
    if (keep_fd >= 0 && sequences && !WriteAt(keep_fd, "sequence.scn", KeptScenario(rec, sequences->appliance, keep_dir)))
        return Fail(keep_dir + "/sequence.scn: " + strerror(errno));
    const int reran =
        RerunStates(o, rec, builder, inspector, *rerun, sequences, judged, final_verdict, phase_at, keep_fd);
    // A failing or erroring rerun stage decides the exit status; otherwise the exploration's own
    // result stands.
    return reran == kOk ? explored : reran;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (int rc = ParseArgs(argc, argv, &o)) return rc;
    // Line buffering empties stdout after every printed line, so forked children do not inherit
    // and repeat pending output.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!o.seed_given) o.seed = TimeSeed();
    // The seed is printed before any check that can fail, so even a failed run shows it.
    printf("seed %llu\n", static_cast<unsigned long long>(o.seed));
    if (geteuid() != 0) return Fail("needs root: it works in a private mount namespace with loop devices");
    vexa::sandbox::UseBinDirOfThisProgram();

    Recording rec;
    std::string error;
    if (!rec.Load(o.rec, &error)) return Fail(error);
    Roles roles;
    if (!roles.Find(rec, o.patch, &error)) return Fail(error);

    // The folder is opened before the work space is laid over /tmp, so that it may lie there.
    vexa::UniqueFd keep;
    if (!o.keep.empty()) {
        // An existing folder is reused; files in it may be overwritten.
        if (mkdir(o.keep.c_str(), 0755) != 0 && errno != EEXIST) return Fail(o.keep + ": " + strerror(errno));
        keep.reset(open(o.keep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!keep) return Fail(o.keep + ": " + strerror(errno));
    }
    std::string keep_dir;
    if (keep) {
        char real[PATH_MAX];
        // The absolute path is kept for the kept scenario files, which name the folder after the
        // work space covers /tmp.
        if (!realpath(o.keep.c_str(), real)) return Fail(o.keep + ": " + strerror(errno));
        keep_dir = real;
    }
    // The scenario too: its file and the host files it copies in may lie there.
    std::optional<RerunSetup> rerun;
    if (!o.rerun.empty()) {
        rerun.emplace();
        // An empty error means GetFile failed, so errno names the cause.
        if (!vexa::sandbox::detail::GetFile(o.rerun, &rerun->scenario_text) ||
            !vexa::sandbox::Scenario::Load(o.rerun, &rerun->scenario, &error) ||
            !rerun->scenario.ReadCopies(&error))
            return Fail(o.rerun + ": " + (error.empty() ? strerror(errno) : error));
        rerun->updater = o.patch + "/upd@te";
        rerun->options = o.updater_options;
        const std::string where = roles.volume >= 0 ? rec.disks()[roles.volume].where : "";
        // A volume that is a /dev/ path or not recorded is replaced by "/", which is also the
        // updater's working directory.
        rerun->volume = where.rfind("/dev/", 0) == 0 || where.empty() ? "/" : where;
        rerun->cwd = rerun->volume;
        for (uint32_t d = 0; d < rec.disks().size(); ++d)
            if (rec.disks()[d].where != "/tmp") rerun->disks.push_back(d);
    }
    std::optional<SequenceSetup> sequences;
    if (o.sequences > 0) {
        sequences.emplace();
        // ParseArgs guarantees --rerun here, so rerun holds a value. Only the scenario is replaced
        // when --sequence-appliance is given.
        sequences->appliance = *rerun;
        if (!o.sequence_appliance.empty() &&
            (!vexa::sandbox::detail::GetFile(o.sequence_appliance, &sequences->appliance.scenario_text) ||
             !vexa::sandbox::Scenario::Load(o.sequence_appliance, &sequences->appliance.scenario, &error)))
            return Fail(o.sequence_appliance + ": " + (error.empty() ? strerror(errno) : error));
        sequences->small = o.small;
        sequences->noflash = o.noflash;
        sequences->failing = o.failing;
        sequences->other_volume = o.other_volume;
    }
    // Every file outside the work space, including the kept folder and the scenarios, is opened or
    // read before /tmp is covered.
    if (!EnterPrivateWorkspace(kWorkDir, &error)) return Fail(error);
    // Exceptions from building images or writing kept files end the program with exit status 2.
    try {
        return Explore(o, rec, std::move(roles), keep.get(), rerun ? &*rerun : nullptr, sequences ? &*sequences : nullptr,
                       keep_dir);
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
}
