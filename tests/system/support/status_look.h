/* What the updater-status scenarios share: the appliance and its patch, a look run for a
 * person and for the interface (checked to leave no trace), and the kernel's lock table. */
#ifndef VEXA_STATUS_LOOK_H
#define VEXA_STATUS_LOOK_H

#include <json-c/json.h>
#include <sys/sem.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "busy_appliance.h"
#include "flash_patch.h"
#include "system_test.h"
#include "vexa_boot.h"
#include "vexa_sandbox.h"

namespace vexa::test::status {

using namespace vexa::sandbox;

inline const char kUnique[] = "vexa_x86_64_qa310p";
inline const std::string kPatchDir = "/volume1/upd@te";
inline const char kStatus[] = "/.sandbox/bin/updater-status";
inline const Files kOldImages = {{"zImage", File("old kernel")}, {"rd.gz", File("old ramdisk")},
                                 {"grub_cksum.vexa", File("old grub sums")}};

/* A QA310+ on build 7321 whose boot partition holds the old images. */
inline Scenario ApplianceScenario() { return OldQa310Scenario(kUnique); }

inline std::unique_ptr<Sandbox> Appliance(const Scenario &s = ApplianceScenario())
{
    auto sb = std::make_unique<Sandbox>(s);
    std::string out;
    EXPECT_EQ(0, WriteOldBootList(*sb, &out)) << out;
    return sb;
}

/* The files of the patch to 7400; a root archive that is no xz stream makes the staging fail
 * after the flash. */
inline Files PatchFiles(Sandbox &sb, bool root_unpacks)
{
    std::string archive = "not an xz stream";
    if (root_unpacks) {
        EXPECT_EQ(0, Shell(sb, "set -e; mkdir -p /tmp/newroot/etc; echo 'new root' > /tmp/newroot/etc/issue; "
                               "tar -C /tmp/newroot -cf - . | xz -c > /tmp/root.tar.xz"));
        archive = sb.ReadFile("/tmp/root.tar.xz").value_or("");
        Shell(sb, "rm -rf /tmp/newroot /tmp/root.tar.xz");
    }
    return {{"VERSION", File(busy::PatchVersion())},
            {"zImage", File("new kernel")},
            {"rd.gz", File("new ramdisk")},
            {"grub_cksum.vexa", File("new grub sums")},
            {"VexaBootLoader.conf", File("new loader")},
            {"GRUB_VER", File("GRUB_VERSION=\"4\"\n")},
            {"hda1.tgz", File(archive)},
            {"indexdb.txz", File("index")}};
}

inline std::string Patch(Sandbox &sb, bool root_unpacks, const std::string &dir = kPatchDir)
{
    return WriteFlashPatch(sb, dir, PatchFiles(sb, root_unpacks));
}

struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

/* The value at a dotted path ("backup.kept.state", "not_believed.0.path"); null when absent or
 * JSON null. */
inline json_object *At(json_object *o, const std::string &path)
{
    std::istringstream parts(path);
    for (std::string key; o && std::getline(parts, key, '.');) {
        if (json_object_is_type(o, json_type_array)) {
            o = json_object_array_get_idx(o, static_cast<size_t>(std::stoul(key)));
            continue;
        }
        if (!json_object_object_get_ex(o, key.c_str(), &o)) return nullptr;
    }
    return o;
}

inline std::string Str(json_object *o, const std::string &path)
{
    json_object *v = At(o, path);
    return v ? json_object_get_string(v) : "(null)";
}

/* What a look saw: its text and first line, its exit status, its JSON. */
struct Look {
    std::string text, summary;
    int status = -1;
    Json json;

    std::string operator[](const std::string &path) const { return Str(json.get(), path); }
    bool Says(const std::string &part) const { return text.find(part) != std::string::npos; }
};

/* Everything of the appliance that a look must leave as it was: the disks' bytes, the records,
 * the access times of what lies on the update volume, the mounts, the install flag. */
inline std::string Trace(Sandbox &sb)
{
    std::string out;
    // A partition a dead run left mounted may still hold its unwritten data: flushed first.
    // The system partition apart from its disk: each device has a cache of its own. What is on
    // the disks counts, not the cache: a read-only mount of an ext2 partition that was not
    // cleanly unmounted corrects the free counts of its superblock in memory, never on the disk.
    Shell(sb, "sync; for d in /dev/vexaboot1 /dev/vexaboot2 /dev/sda /dev/sda1; do /sbin/blockdev --flushbufs $d; "
              "done; md5sum /dev/vexaboot1 /dev/vexaboot2 /dev/sda /dev/sda1; "
              "stat -c '%n %s %Y %i' /tmp/update.progress /tmp/update.message /var/log/vexaupdate.log 2>&1; "
              "stat -c '%n %X' /volume*/* /volume*/*/* 2>/dev/null; "
              "cat /tmp/update.progress 2>&1; ls -a /tmp 2>&1",
          &out);
    return out + "\n" + sb.ReadFile("/proc/mounts").value_or("") + "\nflag:" + sb.InstallFlagWrites();
}

/* Runs the program for a person and for the interface; checks it left no trace. */
inline Look LookAt(Sandbox &sb, const std::vector<std::string> &options = {}, const RunOptions &run = {})
{
    Look look;
    std::vector<std::string> text_cmd = {kStatus}, json_cmd = {kStatus, "--json"};
    text_cmd.insert(text_cmd.end(), options.begin(), options.end());
    json_cmd.insert(json_cmd.end(), options.begin(), options.end());
    const std::string before = Trace(sb);
    RunResult text = sb.Run(text_cmd, run);
    RunResult json = sb.Run(json_cmd, run);
    EXPECT_EQ(before, Trace(sb)) << "the look left a trace";
    EXPECT_EQ(text.exit_status, json.exit_status);
    look.text = text.out + text.err;
    look.summary = text.out.substr(0, text.out.find('\n'));
    look.status = json.exit_status;
    look.json.reset(json_tokener_parse(json.out.c_str()));
    EXPECT_TRUE(look.json) << json.out << json.err;
    if (!look.json) look.json.reset(json_object_new_object());
    EXPECT_EQ(look.summary, "updater-status: " + Str(look.json.get(), "summary")) << text.out;
    return look;
}

/* Holds the boot semaphore inside the appliance until signalled, as another user of the boot
 * device does. */
inline Process HoldBootSemaphore(Sandbox &sb)
{
    Process p = sb.StartFunction([] {
        int semid;
        if (!VEXABootSemGet(&semid)) return 1;
        struct sembuf op = {0, -1, SEM_UNDO};
        if (semop(semid, &op, 1) != 0) return 2;
        for (;;) pause();
    });
    for (int i = 0; i < 500 && sb.SemaphoreValue() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sb.SemaphoreValue(), 0);
    return p;
}

/* The lines of the kernel's lock table of kind ("FLOCK", "OFDLCK") in mode ("READ", "WRITE") of
 * pid (OFDLCK lines carry -1; 0: any), held or, with waiting, waited for. */
inline int LockTableCount(Sandbox &sb, const std::string &kind, const std::string &mode, pid_t pid, bool waiting = false)
{
    int count = 0;
    std::istringstream table(sb.ReadFile("/proc/locks").value_or(""));
    for (std::string line; std::getline(table, line);) {
        std::istringstream f(line);
        std::string id, k, advisory, m, p;
        f >> id >> k;
        if ((k == "->") != waiting) continue;
        if (waiting) f >> k;
        f >> advisory >> m >> p;
        if (k == kind && m == mode && (pid == 0 || p == std::to_string(pid))) ++count;
    }
    return count;
}

inline bool LockTableHas(Sandbox &sb, const std::string &kind, const std::string &mode, pid_t pid, bool waiting = false)
{
    return LockTableCount(sb, kind, mode, pid, waiting) > 0;
}

/* Waits (up to 10 s) until LockTableHas holds. */
inline bool LockTableShows(Sandbox &sb, const std::string &kind, const std::string &mode, pid_t pid, bool waiting = false)
{
    for (int i = 0; i < 1000; ++i) {
        if (LockTableHas(sb, kind, mode, pid, waiting)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace vexa::test::status

#endif
