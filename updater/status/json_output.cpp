/* StatusJson: the look as one object with stable keys (documented in updater-status(8)). */
#include <json-c/json.h>

#include <memory>
#include <utility>

#include "output.h"
#include "printable.h"
#include "verdict_table.h"

namespace {

/* The words of the states, as the manual page lists them. */
const char *ListStateName(ListCheck::State state)
{
    switch (state) {
    case ListCheck::State::kAbsent: return "absent";
    case ListCheck::State::kVerifies: return "verifies";
    case ListCheck::State::kDoesNotVerify: return "does_not_verify";
    }
    // Reached only for a value outside the enum's listed states, and gives an empty word.
    return "";
}

const char *BackupStateName(BackupFolder::State state)
{
    switch (state) {
    case BackupFolder::State::kAbsent: return "absent";
    case BackupFolder::State::kComplete: return "complete";
    case BackupFolder::State::kIncomplete: return "incomplete";
    case BackupFolder::State::kNotAFolder: return "not_a_folder";
    case BackupFolder::State::kNotRoots: return "not_roots";
    }
    return "";
}

// The unknown kind gives nullptr, which Last turns into a JSON null.
const char *KindName(LastRun::Kind kind)
{
    switch (kind) {
    case LastRun::Kind::kUnknown: return nullptr;
    case LastRun::Kind::kFull: return "full";
    case LastRun::Kind::kSmallOrGroup: return "small_or_group";
    }
    return nullptr;
}

const char *RecoveryStateName(RecoveryLook::State state)
{
    switch (state) {
    case RecoveryLook::State::kNotChecked: return "not_checked";
    case RecoveryLook::State::kAbsent: return "absent";
    case RecoveryLook::State::kVerifies: return "verifies";
    case RecoveryLook::State::kDoesNotVerify: return "does_not_verify";
    }
    return "";
}

const char *FsStateName(BootLook::Fs fs)
{
    switch (fs) {
    case BootLook::Fs::kNotChecked: return "not_checked";
    case BootLook::Fs::kClean: return "clean";
    case BootLook::Fs::kErrors: return "errors";
    }
    return "";
}

const char *VerdictName(LastRun::Verdict verdict)
{
    switch (verdict) {
    case LastRun::Verdict::kSucceeded: return "succeeded";
    case LastRun::Verdict::kFailed: return "failed";
    case LastRun::Verdict::kNoVerdict: return "no_verdict";
    }
    return "";
}

// This is the deleter for Json: json_object_put drops the one reference Json holds, which releases
// the whole tree under it.
struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

/* Adds to an object in order; every value made here is owned by the object it is added to. */
class Obj {
public:
    // Obj owns its object until Take hands it over; after Take, o_ is nullptr and the destructor
    // has nothing left to release.
    Obj() : o_(json_object_new_object()) {}
    // Each string passes through Printable before json-c copies it, which is the same treatment
    // the text forms give.
    Obj &Str(const char *key, const std::string &v) { return Put(key, json_object_new_string(Printable(v).c_str())); }
    // An empty string becomes null, so a missing text reads as null rather than "".
    Obj &StrOrNull(const char *key, const std::string &v) { return v.empty() ? Null(key) : Str(key, v); }
    Obj &Int(const char *key, int64_t v) { return Put(key, json_object_new_int64(v)); }
    Obj &Bool(const char *key, bool v) { return Put(key, json_object_new_boolean(v)); }
    Obj &Null(const char *key) { return Put(key, nullptr); }
    // json_object_object_add takes over v's reference, and a null v is stored as JSON null; this
    // is how the section builders' nullptr results become null keys.
    Obj &Put(const char *key, json_object *v)
    {
        json_object_object_add(o_, key, v);
        return *this;
    }
    json_object *Take() { return std::exchange(o_, nullptr); }
    ~Obj() { json_object_put(o_); }

private:
    json_object *o_;
};

// Makes one {name, type, size} object per entry, in the vector's order; the array owns each object
// taken from its Obj.
json_object *Entries(const std::vector<FileEntry> &entries)
{
    json_object *a = json_object_new_array();
    for (const FileEntry &e : entries)
        json_object_array_add(a, Obj().Str("name", e.name).Str("type", e.type).Int("size", static_cast<int64_t>(e.size)).Take());
    return a;
}

json_object *Failures(const std::vector<ListFailure> &failures)
{
    json_object *a = json_object_new_array();
    // An empty failure name becomes null.
    for (const ListFailure &f : failures) json_object_array_add(a, Obj().StrOrNull("name", f.name).Str("why", f.why).Take());
    return a;
}

json_object *Strings(const std::vector<std::string> &texts)
{
    json_object *a = json_object_new_array();
    for (const std::string &t : texts) json_object_array_add(a, json_object_new_string(Printable(t).c_str()));
    return a;
}

json_object *Progress(const std::optional<ProgressRecord> &p, const std::string &record)
{
    // No record gives nullptr, so the caller's key holds null.
    if (!p) return nullptr;
    // stage is the single letter as written; stage_words is null when StageWords has no words for
    // that letter.
    const char *words = StageWords(p->letter);
    return Obj()
        .Str("record", record)
        .Str("stage", std::string(1, p->letter))
        .StrOrNull("stage_words", words ? words : "")
        .Int("value", p->value)
        .Take();
}

json_object *Running(const Status &s)
{
    if (!s.running) return nullptr;
    Obj o;
    // A pid of 0 is shown as null.
    if (s.running->pid) o.Int("pid", s.running->pid);
    else o.Null("pid");
    return o.Put("progress", Progress(s.running->progress, s.progress_text)).Take();
}

json_object *Last(const Status &s)
{
    if (!s.last_run) return nullptr;
    const LastRun &r = *s.last_run;
    Obj o;
    o.StrOrNull("started", r.started).StrOrNull("from_version", r.from_version).StrOrNull("to_version", r.to_version);
    o.Str("verdict", VerdictName(r.verdict));
    // A zero letter means no stage was set, and the key becomes null.
    if (r.letter) o.Str("stage", std::string(1, r.letter));
    else o.Null("stage");
    // A run with no verdict has no code to give, so code is null rather than 0.
    if (r.verdict == LastRun::Verdict::kNoVerdict) o.Null("code");
    else o.Int("code", r.code);
    if (r.percent) o.Int("percent", *r.percent);
    else o.Null("percent");
    o.StrOrNull("words", r.words).StrOrNull("advice", r.advice).StrOrNull("message", r.message);
    o.StrOrNull("kind", KindName(r.kind) ? KindName(r.kind) : "");
    // restarted_since is null when it was not determined, which is kept apart from false.
    if (r.restarted_since) o.Bool("restarted_since", *r.restarted_since);
    else o.Null("restarted_since");
    return o.Take();
}

json_object *Ref(const std::optional<BootRef> &ref)
{
    if (!ref) return nullptr;
    return Obj().Str("token", ref->token).Str("volume", ref->volume).Take();
}

json_object *Record(const std::optional<BackupRecord> &r)
{
    if (!r) return nullptr;
    return Obj()
        .Str("token", r->token)
        .StrOrNull("taken", r->taken)
        .StrOrNull("system", r->system)
        .StrOrNull("patch", r->patch)
        .StrOrNull("update", r->update)
        .Take();
}

/* The keys a backup folder and the kept one share. */
Obj &Folder(Obj &o, const BackupFolder &b)
{
    o.Str("path", b.path).Str("state", BackupStateName(b.state));
    // An absent path, or one that is no folder, has no owner to give, so owner is null.
    if (b.state == BackupFolder::State::kAbsent || b.state == BackupFolder::State::kNotAFolder) o.Null("owner");
    else o.Int("owner", b.owner);
    return o.Put("images", Entries(b.images)).Put("missing", Strings(b.missing)).Put("record", Record(b.record));
}

json_object *Boot(const Status &s)
{
    if (!s.boot) return nullptr;
    const BootLook &b = *s.boot;
    Obj o;
    o.Str("device", b.device).Bool("looked", b.looked).StrOrNull("not_looked_why", b.not_looked_why);
    o.Str("filesystem", FsStateName(b.fs)).StrOrNull("filesystem_why", b.fs_why);
    // fsck_exit is null when no exit status was recorded, which is kept apart from an exit status
    // of 0.
    if (b.fsck_exit) o.Int("fsck_exit", *b.fsck_exit);
    else o.Null("fsck_exit");
    o.Put("fsck_output", Strings(b.fsck_output)).Put("images", Entries(b.images));
    o.Str("list", ListStateName(b.list.state)).Put("not_verified", Failures(b.list.not_verified));
    o.Bool("write_cut_short", b.write_cut_short).Bool("damaged", b.damaged).Bool("whole_set", b.whole_set);
    return o.Put("backup_ref", Ref(b.ref)).Take();
}

json_object *Backup(const Status &s)
{
    if (!s.backup) return nullptr;
    const BackupLook &b = *s.backup;
    Obj o;
    // Folder returns the same Obj, so the keys for the backup alone follow the shared ones in one
    // chain.
    Folder(o, b).Bool("open", b.open).StrOrNull("closed_why", b.closed_why).Bool("retired_leftover", b.retired_leftover);
    if (b.kept) {
        Obj kept;
        // The kept folder is built in its own Obj and then taken, so that Obj's destructor
        // releases nothing once the folder is inside o.
        o.Put("kept", Folder(kept, *b.kept).Take());
    } else {
        o.Null("kept");
    }
    return o.Take();
}

json_object *NotBelievedFiles(const std::vector<NotBelieved> &files)
{
    json_object *a = json_object_new_array();
    for (const NotBelieved &f : files) json_object_array_add(a, Obj().Str("path", f.path).Str("why", f.why).Take());
    return a;
}

std::string Line(json_object *o)
{
    // Json takes the object, so the tree is released when Line returns; the string is copied out
    // first because json-c's text belongs to the object.
    Json root(o);
    // PLAIN writes the object on one line, giving one JSON object per output line for --follow;
    // NOSLASHESCAPE leaves the slashes in paths as they are.
    return std::string(json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE)) + "\n";
}

json_object *Staged(const Status &s)
{
    if (!s.staged) return nullptr;
    const StagedLook &st = *s.staged;
    Obj o;
    o.Str("volume", st.volume);
    // Without an archive, all three archive keys are still present as null, so the object has the
    // same keys either way.
    if (st.archive) o.Str("archive", st.archive->name).Str("archive_type", st.archive->type).Int("size", static_cast<int64_t>(st.archive->size));
    else o.Null("archive").Null("archive_type").Null("size");
    o.Str("list", ListStateName(st.list.state)).Bool("list_names_archive", st.list_names_archive);
    return o.Put("not_verified", Failures(st.list.not_verified)).Put("companions", Entries(st.companions)).Take();
}

json_object *Recovery(const Status &s)
{
    if (!s.recovery) return nullptr;
    const RecoveryLook &r = *s.recovery;
    return Obj()
        .Str("path", r.path)
        .Str("state", RecoveryStateName(r.state))
        .StrOrNull("why", r.why)
        .Put("not_verified", Failures(r.list.not_verified))
        .Take();
}

}  // namespace

std::string StatusJson(const Status &s)
{
    Obj o;
    o.Str("summary", s.summary).Bool("attention", s.attention).Str("advice", s.advice).Str("volume", s.volume);
    o.Put("update_running", Running(s));
    o.Put("progress", Progress(s.progress, s.progress_text));
    o.Put("last_run", Last(s)).Put("boot_partition", Boot(s)).Put("backup", Backup(s));
    o.Put("staged", Staged(s)).Put("recovery_copy", Recovery(s));
    o.Put("not_believed", NotBelievedFiles(s.not_believed)).Put("notes", Strings(s.notes));
    Json root(o.Take());
    // The full look is pretty-printed over many lines, unlike the one-line follow events.
    return std::string(json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE)) + "\n";
}

std::string FollowProgressJson(const ProgressRecord &record, const std::string &record_text, pid_t pid)
{
    Obj o;
    o.Str("event", "progress").Int("pid", pid);
    // Progress wraps the record in an optional and builds its usual object; its keys are then
    // copied to the top level after event and pid, e.g.
    // {"event":"progress","pid":1234,"record":...,"stage":...,"stage_words":...,"value":40}.
    json_object *p = Progress(record, record_text);
    // json_object_get adds a reference to each value for o, because putting p next drops p's own
    // references; without it, o would hold freed values.
    json_object_object_foreach(p, key, value) o.Put(key, json_object_get(value));
    json_object_put(p);
    return Line(o.Take());
}

std::string FollowVerdictJson(const Status &status, const std::string &summary, const std::string &advice,
                              int exit_status)
{
    Obj o;
    o.Str("event", "verdict").Str("summary", summary).Str("advice", advice).Int("exit_status", exit_status);
    // The verdict event repeats the last run and the files not believed, and adds the exit status
    // that Follow returns.
    o.Put("last_run", Last(status)).Put("not_believed", NotBelievedFiles(status.not_believed));
    return Line(o.Take());
}
