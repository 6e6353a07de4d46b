/* What the front end prints after a run: what the appliance recorded and what changed. */
#include <syslog.h>

#include <sstream>

#include "internal.h"

namespace vexa::sandbox {

// Escapes a newline as \n and any byte outside printable ASCII as \x followed by two hex digits,
// so each value prints on one line; for example "a\tb\n" becomes "a\x09b\n". A backslash already
// in the input passes through unchanged.
std::string Printable(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') out += "\\n";
        else if (c < 32 || c > 126) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

namespace {

const char *PriorityName(int p)
{
    static const char *names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    // Syslog priorities run 0 (emerg) to 7 (debug); anything outside that range prints as "?".
    return p >= 0 && p < 8 ? names[p] : "?";
}

std::string FacilityName(int f)
{
    switch (f) {
    case LOG_USER: return "user";
    case LOG_AUTH: return "auth";
    case LOG_DAEMON: return "daemon";
    case LOG_KERN: return "kern";
    // Syslog facility constants are the facility number shifted left by 3, so LOG_LOCAL0 (16 << 3)
    // prints as "fac16".
    default: return "fac" + std::to_string(f >> 3);
    }
}

}  // namespace

Snapshot TakeSnapshot(Sandbox &sandbox)
{
    Snapshot snap;
    snap["boot1"] = sandbox.BootFiles(1);
    snap["boot2"] = sandbox.BootFiles(2);
    // Each area is keyed by its path; the boot areas use the names "boot1" and "boot2" for the two
    // BootFiles sets.
    for (const char *dir : {"/tmp", "/var/log", "/etc.defaults"}) snap[dir] = sandbox.Tree(dir);
    // Only top-level entries whose names start with "volume" are captured, each as the whole tree
    // under it.
    for (const auto &name : sandbox.List("/"))
        if (name.rfind("volume", 0) == 0) snap["/" + name] = sandbox.Tree("/" + name);
    return snap;
}

std::string DescribeChanges(const Snapshot &before, const Snapshot &after)
{
    std::ostringstream out;
    // A shared empty map stands in for an area that the "before" snapshot lacks, so every file in
    // it reports as added.
    static const std::map<std::string, std::string> none;
    // Only areas present in "after" are walked, so an area found only in "before" produces no
    // lines.
    for (const auto &[area, files] : after) {
        auto b = before.find(area);
        const auto &old = b == before.end() ? none : b->second;
        for (const auto &[name, data] : files) {
            auto o = old.find(name);
            // Marks: "+" for a file that is new, "*" for one whose bytes differ (old and new sizes
            // shown), "-" for one that is gone.
            if (o == old.end()) out << "  + " << area << ": " << name << " (" << data.size() << " bytes)\n";
            else if (o->second != data)
                out << "  * " << area << ": " << name << " (" << o->second.size() << " -> " << data.size()
                    << " bytes)\n";
        }
        for (const auto &[name, data] : old)
            if (!files.count(name)) out << "  - " << area << ": " << name << "\n";
    }
    std::string text = out.str();
    // An empty report is replaced with "  (nothing)" so the caller always prints something.
    return text.empty() ? "  (nothing)\n" : text;
}

std::string DescribeRun(Sandbox &sandbox, const RunResult &result)
{
    std::ostringstream out;
    out << "exit status: " << result.exit_status << (result.timed_out ? " (timed out)" : "") << "\n";
    for (const char *file : {"/tmp/update.progress", "/tmp/update.message", "/tmp/customized_reason"})
        if (auto text = sandbox.ReadFile(file)) out << file << ": " << Printable(*text) << "\n";
    out << "system log:\n";
    for (const auto &l : sandbox.LogLines())
        out << "  [" << FacilityName(l.facility) << "." << PriorityName(l.priority) << "] " << l.tag << ": "
            << Printable(l.message) << "\n";
    out << "stand-in calls:\n";
    // Every recorded call is listed as its path and quoted arguments, followed by its working
    // folder.
    for (const auto &name : sandbox.List("/.sandbox/calls"))
        for (const auto &c : sandbox.Calls(name)) {
            out << "  " << c.path;
            for (const auto &a : c.args) out << " '" << Printable(a) << "'";
            out << "   (in " << c.cwd << ")\n";
        }
    out << "install flag writes: \"" << Printable(sandbox.InstallFlagWrites()) << "\"\n";
    out << "boot semaphore: " << sandbox.SemaphoreValue() << "\n";
    return out.str();
}

}  // namespace vexa::sandbox
