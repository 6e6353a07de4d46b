// updater-status(8) says what the program does: its ENDINGS section is the verdict table, and
// its JSON section names exactly the keys the program prints.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "output.h"
#include "status_model.h"
#include "verdict_table.h"

namespace {

std::string Page()
{
    // If the page is missing, this returns an empty string, so Section finds nothing and the tests
    // fail on their checks instead of crashing.
    std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/man/updater-status.8.scd");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* The text of section "# NAME" up to the next section. */
std::string Section(const std::string &page, const std::string &name)
{
    // The heading must follow a newline, so a heading on the page's very first line is not found.
    const size_t start = page.find("\n# " + name + "\n");
    if (start == std::string::npos) return "";
    // Skips "\n# " (3 characters), the name and the newline after it. For "JSON" that is 4 + 4 = 8
    // characters past start. The body stops before the newline that opens the next heading.
    const size_t body = start + name.size() + 4;
    const size_t end = page.find("\n# ", body);
    return page.substr(body, end == std::string::npos ? std::string::npos : end - body);
}

TEST(StatusManual, EndingsSectionIsTheVerdictTable)
{
    std::string expected;
    for (const VerdictEntry &e : VerdictTable()) {
        char head[32];
        // Each entry is expected as "*<letter> <code>*", then a tab-indented line of words ending
        // in a period, then a "What to do:" line, then a blank line.
        snprintf(head, sizeof head, "*%c %d*\n\t", e.letter, e.code);
        expected.append(head).append(e.words).append(".\n\tWhat to do: ").append(e.advice).append(".\n\n");
    }
    const std::string section = Section(Page(), "ENDINGS");
    // The entries begin with the first line that is a letter and a code in bold.
    std::smatch first;
    ASSERT_TRUE(std::regex_search(section, first, std::regex("\n\\*[A-Z] [0-9]+\\*\n")));
    // Text before the first bold letter-and-code line is ignored. The +1 skips the newline the
    // regex matched. Trailing newlines are trimmed on both sides, so spacing at the end of the
    // section does not matter.
    std::string entries = section.substr(static_cast<size_t>(first.position(0)) + 1);
    while (!entries.empty() && entries.back() == '\n') entries.pop_back();
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    // On a difference, the expected text is what the page's entries should read.
    EXPECT_EQ(entries, expected);
}

/* Every key path of v: "a.b", "a[].b" for objects in arrays. */
void Keys(json_object *v, const std::string &at, std::set<std::string> *keys)
{
    // Objects record each key's path and recurse into it. Arrays add "[]" and recurse into every
    // element without recording a path of their own. Scalars add nothing. For {"a":[{"b":1}]} the
    // paths are "a" and "a[].b".
    if (json_object_is_type(v, json_type_object)) {
        json_object_object_foreach(v, key, child)
        {
            const std::string path = at.empty() ? key : at + "." + key;
            keys->insert(path);
            Keys(child, path, keys);
        }
    } else if (json_object_is_type(v, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(v); ++i) Keys(json_object_array_get_idx(v, i), at + "[]", keys);
    }
}

/* The keys the page documents: the bold words that open a line of the section. */
std::set<std::string> DocumentedKeys(const std::string &name)
{
    std::set<std::string> keys;
    std::istringstream section(Section(Page(), name));
    std::string line;
    while (std::getline(section, line)) {
        // Only lines that start with '*' are read. Every *word* pair on such a line is taken until
        // one is followed by " (", the type note. So "*a*, *b* (string)" yields a and b.
        if (line.empty() || line[0] != '*') continue;
        for (size_t at = 0; (at = line.find('*', at)) != std::string::npos;) {
            const size_t end = line.find('*', at + 1);
            if (end == std::string::npos) break;
            keys.insert(line.substr(at + 1, end - at - 1));
            at = end + 1;
            if (line.compare(at, 2, " (") == 0) break;  // the type follows the last key
        }
    }
    return keys;
}

/* A look with every part present, so that every key shows. */
Status Everything(bool running)
{
    Status s;
    s.volume = "/volume1";
    s.progress = ProgressRecord{'P', 40};
    s.progress_text = "P:40:";
    // The running look returns early with only the running part set. The other parts are filled
    // only when not running, so the two looks together show every key.
    if (running) {
        s.running = RunningUpdate{42, s.progress};
        return s;
    }
    s.last_run.emplace();
    *s.last_run = LastRun{"2026/12/13 10:00:00", "6.2.7321", "6.2.7400", LastRun::Verdict::kFailed, 'P', 21, 40,
                          "w", "a", "m", LastRun::Kind::kFull, 1, false};
    FileEntry e{"zImage", "file", 5};
    ListCheck failing{ListCheck::State::kDoesNotVerify, {"rd.gz"}, {{"zImage", "missing"}}};
    s.boot = BootLook{};
    s.boot->images = {e};
    s.boot->list = failing;
    s.boot->fsck_output = {"line"};
    s.boot->ref = BootRef{std::string(32, 'a'), "/volume1"};
    const BackupRecord record{std::string(32, 'a'), "2026/12/13 10:00:00", "6.2-7321", "6.2-7400", "full", {}};
    s.backup.emplace();
    // The cast assigns only the BackupFolder part, so closed_why, retired_leftover and kept, set
    // next, are extra fields of the backup look. kept is a second folder, so its nested keys are
    // printed as well.
    static_cast<BackupFolder &>(*s.backup) =
        BackupFolder{"/volume1/vexab@ckup", BackupFolder::State::kIncomplete, 0, {e}, {"rd.gz"}, record};
    s.backup->closed_why = "it is not a whole set";
    s.backup->retired_leftover = true;
    s.backup->kept = BackupFolder{"/volume1/vexab@ckup.kept", BackupFolder::State::kComplete, 0, {e}, {}, record};
    s.staged = StagedLook{"/volume1", e, failing, true, 1, {e}};
    s.recovery = RecoveryLook{"/.vexa/patch", RecoveryLook::State::kDoesNotVerify, "", failing};
    s.not_believed = {{"/tmp/update.progress", "is owned by user 65534, not by root"}};
    s.notes = {"note"};
    return s;
}

TEST(StatusManual, JsonKeysAreTheDocumentedOnes)
{
    std::set<std::string> printed;
    // The keys of both looks are merged before the two-way comparison with the documented set.
    for (bool running : {false, true}) {
        json_object *root = json_tokener_parse(StatusJson(Everything(running)).c_str());
        ASSERT_NE(root, nullptr);
        Keys(root, "", &printed);
        json_object_put(root);
    }
    const std::set<std::string> documented = DocumentedKeys("JSON");
    for (const std::string &k : printed) EXPECT_TRUE(documented.count(k)) << k << " is printed but not documented";
    for (const std::string &k : documented) EXPECT_TRUE(printed.count(k)) << k << " is documented but not printed";
}

TEST(StatusManual, FollowJsonKeysAreTheDocumentedOnes)
{
    std::set<std::string> printed;
    const Status s = Everything(false);
    for (const std::string &line : {FollowProgressJson(ProgressRecord{'P', 40}, "P:40:", 42),
                                    FollowVerdictJson(s, "the last update failed (P 21): w", "a", 1)}) {
        // The first newline must be the last character. A line without one fails too, because find
        // then returns npos.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one object per line: " << line;
        json_object *root = json_tokener_parse(line.c_str());
        ASSERT_NE(root, nullptr) << line;
        Keys(root, "", &printed);
        json_object_put(root);
    }
    const std::set<std::string> documented = DocumentedKeys("FOLLOW JSON");
    for (const std::string &k : printed) EXPECT_TRUE(documented.count(k)) << k << " is printed but not documented";
    for (const std::string &k : documented) EXPECT_TRUE(printed.count(k)) << k << " is documented but not printed";
}

TEST(StatusManual, JsonOfHostileNamesStaysValid)
{
    Status s = Everything(false);
    // The name mixes a newline, a quote, a byte that is not valid UTF-8 and an ESC sequence, and
    // the note carries a NUL. The printed JSON must still parse.
    s.boot->images[0].name = "a\n\"b\xFF\x1B[2J";
    s.notes = {std::string("nul\0in", 6)};
    json_object *root = json_tokener_parse(StatusJson(s).c_str());
    ASSERT_NE(root, nullptr);
    json_object *boot, *images;
    ASSERT_TRUE(json_object_object_get_ex(root, "boot_partition", &boot));
    ASSERT_TRUE(json_object_object_get_ex(boot, "images", &images));
    json_object *name;
    ASSERT_TRUE(json_object_object_get_ex(json_object_array_get_idx(images, 0), "name", &name));
    // Newline, 0xFF and ESC come back as literal "\x0A", "\xFF" and "\x1B" text, while the quote
    // survives as a quote. Such bytes are therefore escaped as text before JSON encoding.
    EXPECT_STREQ(json_object_get_string(name), "a\\x0A\"b\\xFF\\x1B[2J");
    json_object_put(root);
}

}  // namespace
