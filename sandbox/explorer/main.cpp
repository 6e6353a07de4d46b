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
#include "states.h"

using namespace crashstates;

namespace {

constexpr int kOk = 0, kFaults = 1, kError = 2;
constexpr char kWorkDir[] = "/tmp";  // a tmpfs of our own in the private namespace

const char kUsage[] =
    "usage: crashstates REC --patch PATH [--states N] [--seed S] [--state ID] [--keep DIR] [--verbose]\n"
    "                   [--rerun SCENARIO [--reruns N] [--jobs N] [-- OPTION...]]\n"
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
    "  --jobs N     reruns at once (default 2)\n"
    "\n"
    "Needs root. Exit status: 0 every invariant holds, 1 an invariant failed, 2 error.\n";

struct Options {
    std::string rec, patch, keep, rerun;
    std::vector<std::string> updater_options;
    uint32_t reruns = 12, jobs = 2;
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
        } else if (a == "--patch" || a == "--keep" || a == "--rerun") {
            if (!value(&v) || !*v) return Usage(a + " needs a value");
            (a == "--patch" ? o->patch : a == "--keep" ? o->keep : o->rerun) = v;
        } else if (a == "--states" || a == "--state" || a == "--reruns" || a == "--jobs") {
            if (!value(&v) || !ParseNumber(v, UINT32_MAX - 1, &n)) return Usage(a + " needs a number");
            if (a == "--states") o->states = static_cast<uint32_t>(n);
            else if (a == "--state") o->state = static_cast<uint32_t>(n);
            else if (a == "--reruns") o->reruns = static_cast<uint32_t>(n);
            else if (n == 0) return Usage("--jobs needs at least 1");
            else o->jobs = static_cast<uint32_t>(n);
        } else if (a == "--") {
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
    if (o->patch.empty() || o->patch[0] != '/') return Usage("--patch needs the patch folder's absolute path");
    while (o->patch.size() > 1 && o->patch.back() == '/') o->patch.pop_back();
    if (!o->keep.empty() && !o->state) return Usage("--keep goes with --state");
    if (o->rerun.empty() && !o->updater_options.empty()) return Usage("updater options go with --rerun");
    return 0;
}

uint64_t TimeSeed()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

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

/* The fifth invariant: the states before a durable success run again, each held to the run from
 * state 0 (a clean start). */
int RerunStates(const Options &o, const Recording &rec, ImageBuilder &builder, const Inspector &inspector,
                const RerunSetup &setup, const std::vector<std::pair<const State *, Verdict>> &judged,
                const Verdict &final_verdict, const std::function<std::string(uint32_t)> &phase_at, int keep_fd)
{
    const uint32_t restore = RestoreStart(rec, inspector.roles(), phase_at);
    std::vector<std::pair<const State *, std::string>> candidates;
    std::map<uint32_t, std::pair<std::string, std::string>> about;  // id -> phase, class
    for (const auto &[s, v] : judged) {
        if (s->id == 0 || v.success == Success::kYes) continue;
        const std::string cls = RerunClass(PhaseRank(v.phase), v, restore != 0 && s->cut >= restore);
        candidates.emplace_back(s, cls);
        about[s->id] = {v.phase, cls};
    }
    std::vector<const State *> picked;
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
    RerunAll(rec, builder, inspector, setup, {&zero}, 1, kWorkDir, [&](const State &, const Outcome &out) { clean = out; });
    printf("clean run (state 0): %s\n", DescribeOutcome(clean).c_str());
    if (!clean.started || clean.timed_out || clean.fsck != 0 || clean.retired || clean.partial) {
        PrintIndented(clean.log);
        return Fail("the clean run did not end with a clean boot partition: the reruns cannot be judged");
    }
    // The recording ends when the run does, before what it has not flushed reaches the disks.
    if (clean.boot2 != final_verdict.boot2 || clean.backup != final_verdict.backup)
        printf("note: the recording's last state holds boot2 %s, vexab@ckup %s: not all of the run's ending was flushed\n",
               Name(final_verdict.boot2), Name(final_verdict.backup));

    RerunSummary summary;
    RerunAll(rec, builder, inspector, setup, picked, o.jobs, kWorkDir, [&](const State &s, const Outcome &out) {
        const auto &[phase, cls] = about[s.id];
        const std::vector<std::string> diffs = RerunDifferences(out, clean);
        std::string line = "rerun state " + std::to_string(s.id) + " cut " + std::to_string(s.cut) + " phase " + phase +
                           " class " + cls + " | " + DescribeOutcome(out) + " |";
        if (diffs.empty()) line += " ok";
        else {
            line += " FAULT I5:";
            for (size_t i = 0; i < diffs.size(); ++i) line += (i ? "; " : " ") + diffs[i];
        }
        printf("%s\n", line.c_str());
        if (!diffs.empty() || o.verbose) PrintIndented(out.log);
        summary.Add(phase, cls, s.id, diffs.empty());
        if (keep_fd >= 0 && !WriteAt(keep_fd, "rerun.log", line + "\n" + out.log))
            fprintf(stderr, "crashstates: rerun.log: %s\n", strerror(errno));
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
    printf("reruns: %u, %zu faults, seed %llu\n", summary.reruns(), summary.faulty().size(),
           static_cast<unsigned long long>(o.seed));
    return summary.faulty().empty() ? kOk : kFaults;
}

int Explore(const Options &o, const Recording &rec, Roles roles, int keep_fd, const RerunSetup *rerun,
            const std::string &keep_dir)
{
    ImageBuilder builder(rec, kWorkDir);
    Inspector inspector(rec, builder, std::move(roles), kWorkDir);
    std::string error;
    if (!inspector.LoadImageSet(&error)) return Fail(error);
    const Roles &r = inspector.roles();
    printf("%s", Describe(rec, inspector, o).c_str());

    const uint32_t wanted = std::max(o.states, o.state ? *o.state + 1 : 0);
    const std::vector<State> states = GenerateStates(rec, o.seed, wanted);
    const uint32_t prefixes = rec.count() + 1;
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
    const std::function<std::string(uint32_t)> phase_at = [&](uint32_t cut) {
        if (r.tmp < 0) return std::string("-");
        return inspector.Look(static_cast<uint32_t>(r.tmp), PrefixState(rec, cut).disks[r.tmp]).progress;
    };
    const State final_state = PrefixState(rec, rec.count());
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

    if (keep_fd >= 0 && !WriteAt(keep_fd, "rerun.scn", KeptScenario(rec, *rerun, keep_dir)))
        return Fail(keep_dir + "/rerun.scn: " + strerror(errno));
    const int reran = RerunStates(o, rec, builder, inspector, *rerun, judged, final_verdict, phase_at, keep_fd);
    return reran == kOk ? explored : reran;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (int rc = ParseArgs(argc, argv, &o)) return rc;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!o.seed_given) o.seed = TimeSeed();
    printf("seed %llu\n", static_cast<unsigned long long>(o.seed));
    if (geteuid() != 0) return Fail("needs root: it works in a private mount namespace with loop devices");

    Recording rec;
    std::string error;
    if (!rec.Load(o.rec, &error)) return Fail(error);
    Roles roles;
    if (!roles.Find(rec, o.patch, &error)) return Fail(error);

    // The folder is opened before the work space is laid over /tmp, so that it may lie there.
    vexa::UniqueFd keep;
    if (!o.keep.empty()) {
        if (mkdir(o.keep.c_str(), 0755) != 0 && errno != EEXIST) return Fail(o.keep + ": " + strerror(errno));
        keep.reset(open(o.keep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!keep) return Fail(o.keep + ": " + strerror(errno));
    }
    std::string keep_dir;
    if (keep) {
        char real[PATH_MAX];
        if (!realpath(o.keep.c_str(), real)) return Fail(o.keep + ": " + strerror(errno));
        keep_dir = real;
    }
    // The scenario too: its file and the host files it copies in may lie there.
    std::optional<RerunSetup> rerun;
    if (!o.rerun.empty()) {
        rerun.emplace();
        if (!vexa::sandbox::detail::GetFile(o.rerun, &rerun->scenario_text) ||
            !vexa::sandbox::Scenario::Load(o.rerun, &rerun->scenario, &error))
            return Fail(o.rerun + ": " + (error.empty() ? strerror(errno) : error));
        rerun->updater = o.patch + "/upd@te";
        rerun->options = o.updater_options;
        const std::string where = roles.volume >= 0 ? rec.disks()[roles.volume].where : "";
        rerun->volume = where.rfind("/dev/", 0) == 0 || where.empty() ? "/" : where;
        rerun->cwd = rerun->volume;
        for (uint32_t d = 0; d < rec.disks().size(); ++d)
            if (rec.disks()[d].where != "/tmp") rerun->disks.push_back(d);
    }
    if (!EnterPrivateWorkspace(kWorkDir, &error)) return Fail(error);
    try {
        return Explore(o, rec, std::move(roles), keep.get(), rerun ? &*rerun : nullptr, keep_dir);
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
}
