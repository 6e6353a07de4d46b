/* A sequence in a fresh appliance on a crash state's disks: what the state holds, X, what it
 * left, F, what F left. */
#include <fcntl.h>

#include <stdexcept>

#include "boot_backup_record.h"
#include "inspect.h"
#include "sequence.h"
#include "vexa_checksum.h"

namespace crashstates {

namespace {

using vexa::sandbox::Sandbox;

// The second folder name LookAt looks for on each volume, beside kBackupFolder.
constexpr char kKeptFolder[] = "vexab@ckup.kept";
// Written inside the appliance by Look's function and read back through the sandbox.
constexpr char kMomentFile[] = "/.sandbox/moment";  // in the appliance
constexpr char kFailingOption[] = "-x";              // F decompresses its root payload: it cannot

struct Command {
    std::vector<std::string> argv;
    std::string cwd;
};

// The working directory defaults to the update volume; the other-volume kind runs from that volume
// instead and adds "-v". The small patch gets only "-r" and the volume, while the noflash patch
// gets the recorded options. kNone throws, so callers must check kind.x first, as RunSequence
// does.
Command XCommand(const SequenceSetup &setup, NextRun x)
{
    const RerunSetup &a = setup.appliance;
    Command c{{a.updater}, a.volume};
    switch (x) {
    case NextRun::kSamePatch:
    case NextRun::kOtherVolume:
        c.argv.insert(c.argv.end(), a.options.begin(), a.options.end());
        if (x == NextRun::kOtherVolume) {
            c.argv.insert(c.argv.end(), {"-v", setup.other_volume});
            c.cwd = setup.other_volume;
        }
        break;
    case NextRun::kSmall: c.argv = {setup.small + "/upd@te", "-r", a.volume}; break;
    case NextRun::kNoFlash:
        c.argv = {setup.noflash + "/upd@te"};
        c.argv.insert(c.argv.end(), a.options.begin(), a.options.end());
        break;
    case NextRun::kNone: throw std::logic_error("no run X in this sequence");
    }
    return c;
}

/* Inside the appliance: the partition as it lies, the backup it names, and every backup folder. */
Moment LookAt(const Inspector &inspector, const std::vector<std::string> &volumes)
{
    Moment m;
    // This stays unless PeekAtBoot2 calls back, which sets a different mark from Look's "unread".
    m.boot2.images = "unmountable";
    BootRef ref;
    bool named = false;
    PeekAtBoot2([&](const char *root) {
        m.boot2 = inspector.HeldIn(root, false);
        m.list = VEXAChecksumVerify(root, 0) == 0;
        named = UPDTReadBootRef(root, &ref);
    });
    if (named) m.ref = ref.token + " " + (ref.volume.empty() ? "-" : ref.volume);
    for (const std::string &volume : volumes)
        for (const char *name : {kBackupFolder, kKeptFolder}) {
            const std::string path = volume + "/" + name;
            const Held held = inspector.HeldIn(path, true);
            if (held.images != "absent") m.folders.emplace_back(path, held);
        }
    // open is set only when the ref names a volume whose folder's record carries the ref's token
    // and verifies. It is that folder's set, or its images when it holds no whole set.
    if (named && !ref.volume.empty()) {
        const std::string folder = ref.volume + "/" + kBackupFolder;
        BackupRecord record;
        if (UPDTReadBackupRecord(folder.c_str(), &record) && record.token == ref.token &&
            UPDTBackupRecordVerifies(folder.c_str(), record)) {
            const Held held = inspector.HeldIn(folder, true);
            m.open = held.set.empty() ? held.images : held.set;
        }
    }
    return m;
}

Moment Look(Sandbox &sb, const Inspector &inspector, const std::vector<std::string> &volumes, std::string *log)
{
    // Removing the old file first keeps a failed run from leaving an earlier moment to be decoded.
    sb.Remove(kMomentFile);
    const int rc = sb.RunFunction(
        [&] { return WriteAt(AT_FDCWD, kMomentFile, Encode(LookAt(inspector, volumes))) ? 0 : 1; });
    Moment m;
    // Decode may fill m part way before failing, so m is reset, and "unread" marks the failed
    // look.
    if (rc != 0 || !Decode(sb.ReadFile(kMomentFile).value_or(""), &m)) {
        *log += "looking at the disks failed: " + std::to_string(rc) + "\n";
        m = Moment{};
        m.boot2.images = "unread";
    }
    return m;
}

}  // namespace

SequenceRun RunSequence(const SequenceSetup &setup, const SequenceKind &kind, const Inspector &inspector,
                        const std::map<std::string, std::string> &images)
{
    // started turns true only once the appliance is built. An exception after that keeps what was
    // gathered, and unreached fields stay at -1 and "-".
    SequenceRun r;
    std::vector<std::string> volumes = {setup.appliance.volume};
    // Adding the other volume makes its backup folders appear in every moment.
    if (!setup.other_volume.empty()) volumes.push_back(setup.other_volume);
    try {
        Sandbox sb(ApplianceOn(setup.appliance, images));
        r.started = true;
        r.at_state = Look(sb, inspector, volumes, &r.log);
        if (kind.x != NextRun::kNone) {
            const Command x = XCommand(setup, kind.x);
            const UpdaterRun run = RunUpdaterIn(sb, x.argv, x.cwd);
            r.x_exit = run.exit_status;
            r.x_record = run.record;
            r.log += "=== X (" + std::string(kind.name) + ")\n" + run.log;
            r.after_x = Look(sb, inspector, volumes, &r.log);
        }
        // F always runs, after X if there is one, with kFailingOption from the update volume;
        // e2fsck checks the partition before the last look.
        const UpdaterRun run = RunUpdaterIn(sb, {setup.failing + "/upd@te", kFailingOption}, setup.appliance.volume);
        r.f_exit = run.exit_status;
        r.f_record = run.record;
        r.log += "=== F\n" + run.log;
        r.fsck = CheckBoot2(sb, &r.log);
        r.after_f = Look(sb, inspector, volumes, &r.log);
    } catch (const std::exception &e) {
        r.log += std::string("the appliance: ") + e.what() + "\n";
    }
    return r;
}

}  // namespace crashstates
