/* The small actions around an update, as the appliance runs them: the NCQ script in the
 * installer, the PostgreSQL dump of old systems before the success record, and the removal of
 * the update marker from the package services after a failure on build 7135. */
#include <syslog.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "system_test.h"

using namespace vexa::sandbox;

namespace {

// Adds nothing of its own, so each test gets only what the SystemTest fixture sets up.
class PostActionsTest : public vexa::test::SystemTest {};

// Written both into the appliance's vexainfo and into the patch's VERSION; a patch made with
// another unique, as in the failure tests, ends the run with status 12.
const char kUnique[] = "vexa_x86_64_qa310p";
const char kPatchDir[] = "/volume1/upd@te";
// The dump script's path: every test that runs the dump expects it gone afterwards, and one test
// plants a link here that must not be followed.
const char kScript[] = "/tmp/.@DDPGDUMP.sh";
const char kNcqScript[] = "/usr/vexa/etc/rc.d/J30DisableNCQ.sh";
const char kStartScriptNew[] = "/usr/vexa/etc.defaults/rc.sysv/S20pgsql.sh";
const char kStartScriptOld[] = "/usr/vexa/etc.defaults/rc.sysv/pgsql.sh";
const char kDatabase[] = "/volume1/@database/pgsql";
const char kDefaultDir[] = "/usr/vexa/etc/vexaservice.d";
const char kRuntimeDir[] = "/run/vexaservice/service";
// Where CustomOf copies the probe binary inside the sandbox; it checks Exists first, so the copy
// happens once per sandbox.
const char kProbe[] = "/.sandbox/bin/libprobe";
const char kSuccess[] = "Congratulations!! The update has been completed!!";

/* The script exactly as the database dump needs it: every line ends in a blank. */
const char kExpectedScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/vexa/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/vexa/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/vexa/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";

/* A start script that keeps what the run looked like while it ran: the dump script and the
 * progress record, for each of its arguments. */
const char kWitnessStartScript[] =
    "#!/bin/sh\n"
    "/bin/cp /tmp/.@DDPGDUMP.sh /var/seen-script.$1\n"
    "/bin/cp /tmp/update.progress /var/seen-progress.$1\n";

// Only the build number varies, and it alone selects the post actions here: 5873 dumps the
// database and 5874 does not; 7135 resets the service marker after a failure and 7136 does not.
std::string SystemVersion(int build)
{
    return "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\nproductversion=\"6.2\"\n"
           "buildnumber=\"" + std::to_string(build) + "\"\n";
}

std::string PatchVersion(const std::string &unique = kUnique)
{
    return "unique=\"" + unique + "\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"2\"\n"
           "productversion=\"6.2\"\nbuildnumber=\"7400\"\n";
}

// The link /var/services/pgsql points at kDatabase, so the script's readlink resolves PGDATA to
// kDatabase; that is why the dump and log paths expected below lie under kDatabase.
Scenario Appliance(int build)
{
    Scenario s;
    s.version = SystemVersion(build);
    s.vexainfo = std::string("unique=\"") + kUnique + "\"\n";
    s.boot2 = {{"zImage", "old kernel"}};
    s.dirs = {kDatabase};
    s.links = {{"/var/services/pgsql", kDatabase}};
    return s;
}

/* A patch that leaves the boot partition alone; returns the path of its updater. */
std::string Patch(Sandbox &sb, const std::string &unique = kUnique)
{
    PatchFolder p;
    p.files = {{"VERSION", PatchVersion(unique)}, {"noflashupdate", ""}};
    return sb.WritePatch(kPatchDir, p);
}

/* Messages carry the logging site first: "updater/file.cpp:LINE text". */
bool Logged(Sandbox &sb, const std::string &text)
{
    // Static, so the pattern is compiled once; m.length() covers the site and its blank. For
    // "updater/post.cpp:42 Disable NCQ done" that is 20 characters, and substr(20) leaves "Disable
    // NCQ done".
    static const std::regex site(R"(^(updater|lib)/[a-z_/]+\.cpp:[0-9]+ )");
    for (const LogLine &l : sb.LogLines()) {
        std::smatch m;
        // Only LOG_ERR lines count, and the rest must equal text exactly, so a trailing blank in
        // text must be logged too.
        if (l.priority == LOG_ERR && std::regex_search(l.message, m, site) &&
            l.message.substr(m.length()) == text)
            return true;
    }
    return false;
}

// Ignores priority and skips the first blank-separated word (the site), then matches text as a
// prefix. "lib/x.cpp:9 failed to dump database[0x1]" matches "failed to dump database[0x". A
// message without a blank never matches.
bool LoggedStarting(Sandbox &sb, const std::string &text)
{
    for (const std::string &m : sb.LogMessages()) {
        const size_t blank = m.find(' ');
        if (blank != std::string::npos && m.compare(blank + 1, text.size(), text) == 0) return true;
    }
    return false;
}

/* ---- the NCQ script in the installer ------------------------------------------------------ */

TEST_F(PostActionsTest, InstallerRunsTheNcqScriptFirst)
{
    // present puts the script on disk, status is its exit code, and done is whether "Disable NCQ
    // done" must be logged.
    struct Case {
        const char *name;
        bool present;
        int status;
        bool done;
    } cases[] = {
        {"script succeeds", true, 0, true},
        {"script fails silently", true, 1, false},
        {"no script", false, 0, false},
    };
    // Each case builds its own Sandbox, so calls and log lines never carry over between cases.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s = Appliance(7321);
        s.installer = true;
        if (c.present) s.standins = {kNcqScript};
        // Set even when the script is absent; with no script there is nothing to call, so the code
        // goes unused.
        s.exit_codes = {{"J30DisableNCQ.sh", c.status}};
        Sandbox sb(s);
        RunResult r = sb.Run({Patch(sb), "-g"});
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        const std::vector<Call> calls = sb.Calls("J30DisableNCQ.sh");
        // ASSERT rather than EXPECT, so calls[0] is read only when exactly one call was recorded.
        ASSERT_EQ(c.present ? 1u : 0u, calls.size());
        if (c.present) {
            EXPECT_EQ(kNcqScript, calls[0].path);
            EXPECT_TRUE(calls[0].args.empty());
        }
        EXPECT_EQ(c.done, Logged(sb, "Disable NCQ done"));
        // Only bites when done is false: a failed or absent script must leave no message starting
        // "Disable NCQ" at all.
        EXPECT_FALSE(LoggedStarting(sb, "Disable NCQ") && !c.done);
        // Whatever the script does, the run still ends in success.
        EXPECT_TRUE(Logged(sb, kSuccess));
    }
}

TEST_F(PostActionsTest, NormalSystemLeavesTheNcqScriptAlone)
{
    Scenario s = Appliance(7321);
    // The script exists here, but without the installer flag it must never be called.
    s.standins = {kNcqScript};
    Sandbox sb(s);
    RunResult r = sb.Run({Patch(sb), "-g"});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_TRUE(sb.Calls("J30DisableNCQ.sh").empty());
}

/* ---- the PostgreSQL dump ------------------------------------------------------------------ */

TEST_F(PostActionsTest, OldSystemDumpsItsDatabaseBeforeTheSuccessRecord)
{
    // 431 bytes without the terminator; changing any blank or line of the expected script trips
    // this.
    static_assert(sizeof(kExpectedScript) - 1 == 431);
    // Both modes must produce the same dump.
    const std::vector<std::string> modes[] = {{"-g"}, {"-r", "/volume1"}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode[0]);
        Scenario s = Appliance(5873);
        // The witness is the script whose existence the dump script tests, so its start and stop
        // calls copy the dump script and the progress file into /var/seen-*.start and
        // /var/seen-*.stop.
        s.files[kStartScriptNew] = File(kWitnessStartScript, 0755);
        s.standins = {kStartScriptOld};
        Sandbox sb(s);
        std::vector<std::string> args = {Patch(sb)};
        args.insert(args.end(), mode.begin(), mode.end());
        RunResult r = sb.Run(args);
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);

        // Written in full, run before the verdict, then gone.
        EXPECT_EQ(kExpectedScript, sb.ReadFile("/var/seen-script.start").value_or("(not run)"));
        // At stop time the script is still whole: it is removed only after the start script's last
        // call.
        EXPECT_EQ(kExpectedScript, sb.ReadFile("/var/seen-script.stop").value_or("(not run)"));
        // Progress already reads "C:100:" when the dump stops, yet the final record below is
        // written after it.
        EXPECT_EQ("C:100:", sb.ReadFile("/var/seen-progress.stop").value_or("").substr(0, 6));
        EXPECT_FALSE(sb.Exists(kScript));
        EXPECT_EQ("R:0:", sb.ReadFile("/tmp/update.progress").value_or("").substr(0, 4));

        // The existing start script wins; the dump goes behind the link.
        EXPECT_TRUE(sb.Calls("pgsql.sh").empty());
        const std::vector<Call> dumps = sb.Calls("pg_dumpall");
        ASSERT_EQ(1u, dumps.size());
        // The shell redirection is no argument; -f names the path behind the link.
        EXPECT_EQ((std::vector<std::string>{"-U", "postgres", "--disable-triggers", "-f",
                                            std::string(kDatabase) + "/pgsql-32bit.sql"}),
                  dumps[0].args);
        // The redirection's log file appears behind the link too, so the shell did run the whole
        // line.
        EXPECT_TRUE(sb.Exists(std::string(kDatabase) + "/pg_upgrade_dump.log"));
        EXPECT_FALSE(LoggedStarting(sb, "Failed to dump pgsql database."));
        EXPECT_TRUE(Logged(sb, kSuccess));
    }
}

TEST_F(PostActionsTest, NewerSystemOnlyRemovesALeftoverScript)
{
    Scenario s = Appliance(5874);
    s.standins = {kStartScriptNew};
    Sandbox sb(s);
    const std::string updater = Patch(sb);
    // Planted after the patch and before the run; it is removed without being run, as the missing
    // /var/leftover-ran shows.
    sb.WriteFile(kScript, File("/bin/touch /var/leftover-ran\n", 0755));
    RunResult r = sb.Run({updater, "-g"});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    EXPECT_FALSE(sb.Exists(kScript));
    EXPECT_FALSE(sb.Exists("/var/leftover-ran"));
    // On 5874 the start script is never called, even though it exists.
    EXPECT_TRUE(sb.Calls("S20pgsql.sh").empty());
    EXPECT_TRUE(sb.Calls("pg_dumpall").empty());
    EXPECT_FALSE(LoggedStarting(sb, "Failed to dump pgsql database."));
    EXPECT_TRUE(Logged(sb, kSuccess));
}

TEST_F(PostActionsTest, PlantedLinkAtTheScriptNameIsNotFollowed)
{
    struct Case {
        const char *name;
        bool target_exists;
    } cases[] = {{"link to a file", true}, {"dangling link", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s = Appliance(5873);
        s.files[kStartScriptNew] = File(kWitnessStartScript, 0755);
        if (c.target_exists) s.files["/etc/victim"] = File("precious\n", 0755);
        Sandbox sb(s);
        const std::string updater = Patch(sb);
        // Planted after Patch so that nothing before the run touches it.
        sb.Symlink("/etc/victim", kScript);
        RunResult r = sb.Run({updater, "-g"});
        EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
        // A file behind the link keeps its bytes, and a dangling link's target is never created:
        // the script goes to the name itself.
        if (c.target_exists) {
            EXPECT_EQ("precious\n", sb.ReadFile("/etc/victim").value_or("(gone)"));
        } else {
            EXPECT_FALSE(sb.Exists("/etc/victim"));
        }
        // The script is still written in full and run once despite the planted link.
        EXPECT_EQ(kExpectedScript, sb.ReadFile("/var/seen-script.start").value_or("(not run)"));
        EXPECT_EQ(1u, sb.Calls("pg_dumpall").size());
        EXPECT_FALSE(sb.Exists(kScript));
        EXPECT_TRUE(Logged(sb, kSuccess));
    }
}

TEST_F(PostActionsTest, FailingDumpStillEndsInSuccess)
{
    // No S20pgsql.sh: the older start script runs, and its failing stop fails the script.
    Scenario s = Appliance(5873);
    s.standins = {kStartScriptOld};
    // Both the start script and the dump exit 1.
    s.exit_codes = {{"pgsql.sh", 1}, {"pg_dumpall", 1}};
    Sandbox sb(s);
    RunResult r = sb.Run({Patch(sb), "-r", "/volume1"});
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);
    const std::vector<Call> calls = sb.Calls("pgsql.sh");
    // start and stop both run, in that order, even though the dump failed in between.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(std::vector<std::string>{"start"}, calls[0].args);
    EXPECT_EQ(std::vector<std::string>{"stop"}, calls[1].args);
    // The failure is logged with a hex code, then the generic message at LOG_ERR; neither changes
    // the success or the final "R:0:" record.
    EXPECT_TRUE(LoggedStarting(sb, "failed to dump database[0x"));
    EXPECT_TRUE(Logged(sb, "Failed to dump pgsql database."));
    EXPECT_FALSE(sb.Exists(kScript));
    EXPECT_TRUE(Logged(sb, kSuccess));
    EXPECT_EQ("R:0:", sb.ReadFile("/tmp/update.progress").value_or("").substr(0, 4));
}

/* ---- the service marker after a failure on build 7135 ------------------------------------- */

std::string DefaultCfg(const std::string &extra)
{
    // extra goes before the closing brace, so it must begin with ",\n" to keep the JSON valid.
    return "{\n  \"auto_start\": \"yes\",\n  \"init_job_map\": { \"upstart\": [ \"svc\" ] }" + extra +
           "\n}\n";
}

std::string Layer(const char *dir, const std::string &service)
{
    // Gives the path of one layer: kDefaultDir for the default layer, kRuntimeDir for the runtime
    // layer.
    return std::string(dir) + "/" + service + ".cfg";
}

/* The merged "custom" list of a service, as the library reads it inside the appliance. */
std::string CustomOf(Sandbox &sb, const std::string &service)
{
    // Reads the host build of libprobe; an empty read, for a missing or unreadable file, throws
    // rather than copying nothing.
    if (!sb.Exists(kProbe)) {
        std::ifstream in(BinDir() + "/libprobe", std::ios::binary);
        const std::string binary(std::istreambuf_iterator<char>(in), {});
        if (binary.empty()) throw std::runtime_error("no " + BinDir() + "/libprobe (build it)");
        sb.WriteFile(kProbe, File(binary, 0755));
    }
    // Items of the list come back as lines indented by two blanks.
    RunResult r = sb.Run({kProbe, "svc-info-get", service, "custom"});
    EXPECT_EQ(0, r.exit_status) << r.err;
    std::string items;
    std::istringstream out(r.out);
    // Joins the items with commas: lines "  keep" and "  last" give "keep,last", and no items give
    // "".
    for (std::string l; std::getline(out, l);)
        if (l.rfind("  ", 0) == 0) {
            if (!items.empty()) items += ',';
            items += l.substr(2);  // appended, not "..." + temporary: GCC 12 -O3 false -Wrestrict
        }
    return items;
}

// One service's two layers and what the reset must leave of them.
struct Service {
    const char *name;
    std::string default_cfg;
    std::optional<std::string> runtime_cfg;
    std::string custom_after;  /* merged "custom" list after the run, comma-separated */
    bool runtime_unchanged;    /* the runtime file stays as it was (or absent) */
};

// Only an exact "orvix-upgrade" in a service with is_package "yes" is removed. "orvix-upgraded",
// is_package "no" and a missing is_package all stay untouched.
std::vector<Service> Services()
{
    // Begins with ",\n", as DefaultCfg needs.
    const std::string package = ",\n  \"is_package\": \"yes\"";
    return {
        {"pkg-default", DefaultCfg(package + ",\n  \"custom\": [\"keep\", \"orvix-upgrade\", \"last\"]"),
         std::nullopt, "keep,last", false},
        {"pkg-runtime", DefaultCfg(package),
         R"({"custom": ["orvix-upgrade"], "status": "running"})", "", false},
        {"pkg-without", DefaultCfg(package + ",\n  \"custom\": [\"orvix-upgraded\", \"other\"]"),
         std::nullopt, "orvix-upgraded,other", true},
        {"system-service", DefaultCfg(",\n  \"is_package\": \"no\",\n  \"custom\": [\"orvix-upgrade\"]"),
         R"({"custom": ["orvix-upgrade", "x"]})", "orvix-upgrade,x", true},
        {"plain-service", DefaultCfg(",\n  \"custom\": [\"orvix-upgrade\"]"), std::nullopt,
         "orvix-upgrade", true},
    };
}

TEST_F(PostActionsTest, FailureOnBuild7135TakesTheMarkerOffThePackageServices)
{
    Scenario s = Appliance(7135);
    // Both layers exist before the Sandbox is built, so they are on disk from the run's start.
    for (const Service &svc : Services()) {
        s.files[Layer(kDefaultDir, svc.name)] = svc.default_cfg;
        if (svc.runtime_cfg) s.files[Layer(kRuntimeDir, svc.name)] = *svc.runtime_cfg;
    }
    Sandbox sb(s);
    // Any failure will do: a small update meant for another model.
    RunResult r = sb.Run({Patch(sb, "vexa_x86_64_other"), "-r", "/volume1"});
    EXPECT_EQ(12, r.exit_status) << DescribeRun(sb, r);
    EXPECT_EQ("A:-12:", sb.ReadFile("/tmp/update.progress").value_or("").substr(0, 6));
    // The reset message ends in a blank, and Logged matches it exactly.
    EXPECT_TRUE(Logged(sb, "Start reset reason for v.7135 "));
    EXPECT_FALSE(LoggedStarting(sb, "No need to reset reason"));
    EXPECT_FALSE(LoggedStarting(sb, "Failed to reset"));
    EXPECT_TRUE(Logged(sb, "Failed to accomplish the update! (errno = 12)"));

    for (const Service &svc : Services()) {
        SCOPED_TRACE(svc.name);
        // The default layer stays byte for byte, yet pkg-default's merged list loses the marker,
        // so the reset goes through the runtime layer.
        EXPECT_EQ(svc.default_cfg, sb.ReadFile(Layer(kDefaultDir, svc.name)));
        EXPECT_EQ(svc.custom_after, CustomOf(sb, svc.name));
        if (svc.runtime_unchanged) {
            // Compares optionals: a service without a runtime file expects ReadFile to return
            // nothing.
            EXPECT_EQ(svc.runtime_cfg, sb.ReadFile(Layer(kRuntimeDir, svc.name)));
        }
    }
    // The runtime layer's other members stay.
    EXPECT_NE(std::string::npos, sb.ReadFile(Layer(kRuntimeDir, "pkg-runtime"))
                                     .value_or("")
                                     .find("\"status\""));
}

TEST_F(PostActionsTest, FailureOnAnotherBuildResetsNothing)
{
    Scenario s = Appliance(7136);
    // Only pkg-default, whose marker sits in its default layer.
    const Service svc = Services()[0];
    s.files[Layer(kDefaultDir, svc.name)] = svc.default_cfg;
    Sandbox sb(s);
    RunResult r = sb.Run({Patch(sb, "vexa_x86_64_other"), "-r", "/volume1"});
    EXPECT_EQ(12, r.exit_status) << DescribeRun(sb, r);
    EXPECT_TRUE(Logged(sb, "No need to reset reason for v.7136 "));
    EXPECT_FALSE(LoggedStarting(sb, "Start reset reason"));
    // No runtime layer is created, and the merged list keeps the marker in its original order.
    EXPECT_FALSE(sb.Exists(Layer(kRuntimeDir, svc.name)));
    EXPECT_EQ("keep,orvix-upgrade,last", CustomOf(sb, svc.name));
}

}  // namespace
