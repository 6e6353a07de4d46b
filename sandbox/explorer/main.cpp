/* crashstates: rebuilds what a power cut at each point of a recorded update could leave on the
 * appliance's disks, looks at every state as the next boot would, and checks the durability
 * promises of the update against it. Test infrastructure, not product. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "classify.h"
#include "image.h"
#include "inspect.h"
#include "raii.h"
#include "recording.h"
#include "report.h"
#include "states.h"

using namespace crashstates;

namespace {

constexpr int kOk = 0, kFaults = 1, kError = 2;
constexpr char kWorkDir[] = "/tmp";  // a tmpfs of our own in the private namespace

const char kUsage[] =
    "usage: crashstates REC --patch PATH [--states N] [--seed S] [--state ID] [--keep DIR] [--verbose]\n"
    "\n"
    "  REC          a recording folder (disks, base/NAME.img, events, data)\n"
    "  --patch      the patch folder in the appliance (\"/volume1/patch\"): its images are the new ones\n"
    "  --states N   how many states in all (default 200); every prefix state is always explored\n"
    "  --seed S     seed of the random states (default: from the time); printed first\n"
    "  --state ID   rebuild only that state of a run with the same seed\n"
    "  --keep DIR   with --state: leave the state's disk images and e2fsck output in DIR\n"
    "  --verbose    tell why each class was given\n"
    "\n"
    "Needs root. Exit status: 0 every invariant holds, 1 an invariant failed, 2 error.\n";

struct Options {
    std::string rec, patch, keep;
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
        } else if (a == "--patch" || a == "--keep") {
            if (!value(&v) || !*v) return Usage(a + " needs a value");
            (a == "--patch" ? o->patch : o->keep) = v;
        } else if (a == "--states" || a == "--state") {
            if (!value(&v) || !ParseNumber(v, UINT32_MAX - 1, &n)) return Usage(a + " needs a number");
            if (a == "--states") o->states = static_cast<uint32_t>(n);
            else o->state = static_cast<uint32_t>(n);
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
    vexa::UniqueFd out(openat(dirfd, "state.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out || write(out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error(std::string("state.txt: ") + strerror(errno));
}

int Explore(const Options &o, const Recording &rec, Roles roles, int keep_fd)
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
    auto phase_at = [&](uint32_t cut) {
        if (r.tmp < 0) return std::string("-");
        return inspector.Look(static_cast<uint32_t>(r.tmp), PrefixState(rec, cut).disks[r.tmp]).progress;
    };
    const State final_state = PrefixState(rec, rec.count());
    const Staged final_staged = Judge(r, looks_of(final_state), "-", Staged::kUnknown).staged;

    Summary summary;
    for (const State &s : states) {
        if (o.state && s.id != *o.state) continue;
        const std::vector<const DiskLook *> looks = looks_of(s);
        const Verdict v = Judge(r, looks, phase_at(s.cut), final_staged);
        const std::string line = StateLine(rec, s, looks, v);
        printf("%s\n", line.c_str());
        if (o.verbose)
            for (const DiskLook *l : looks) PrintIndented(l->notes);
        summary.Add(s.id, v);
        if (keep_fd >= 0) Keep(rec, builder, keep_fd, s, line, looks);
    }

    printf("%s", summary.Text().c_str());
    if (!summary.faulty().empty()) {
        std::string ids;
        for (uint32_t id : summary.faulty()) ids.append(" ").append(std::to_string(id));
        printf("faulty states:%s\nrebuild one with: crashstates %s --patch %s --seed %llu --state ID [--keep DIR]\n",
               ids.c_str(), rec.dir().c_str(), o.patch.c_str(), static_cast<unsigned long long>(o.seed));
    }
    printf("crash states: %u explored, %zu faults, seed %llu\n", summary.states(), summary.faulty().size(),
           static_cast<unsigned long long>(o.seed));
    return summary.faulty().empty() ? kOk : kFaults;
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
    if (!EnterPrivateWorkspace(kWorkDir, &error)) return Fail(error);
    try {
        return Explore(o, rec, std::move(roles), keep.get());
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
}
