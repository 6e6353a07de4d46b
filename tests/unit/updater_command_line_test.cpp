/*
 * Tests the updater's option parser and usage text through UPDTParseOptions and UPDTPrintUsage,
 * plus the UPDTCopyCut helper. Each case starts from Defaults, which sets up the state start-up
 * leaves. Parse then feeds a word list in as an argv array. The case checks both the OptionsResult
 * and the RunOptions fields left behind. Together the cases pin down the field limits: values that
 * fill a field are kept, and longer ones are refused, except the language, which is cut. They also
 * cover flag combinations, the order rule for -g on eMMC machines, the hook words, and how help,
 * bios and factory end parsing.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixed_text.h"
#include "command_line.h"
#include "run_state.h"

namespace {

/* The run state as start-up leaves it before parsing. */
RunOptions Defaults(bool emmc = false)
{
    RunOptions opts;
    // Zeroing first makes every flag false and every text field empty, so tests can expect "" in
    // fields parsing left alone.
    memset(&opts, 0, sizeof(opts));
    opts.emmc_boot = emmc;
    UPDTCopyCut(opts.volume, "/volume1");
    UPDTCopyCut(opts.lang, "enu");
    return opts;
}

/* "/" and n more characters; built in place, as GCC 12 -O3 reports a false -Wrestrict on
 * a literal put in front of a temporary string. */
std::string Slashed(size_t n, char c)
{
    // The string is n+1 characters in all. For example, n = 30 gives a 31-character path.
    std::string s(n + 1, c);
    s[0] = '/';
    return s;
}

OptionsResult Parse(std::vector<std::string> words, RunOptions &opts)
{
    std::vector<char *> argv;
    // Words are taken by value so data() gives writable pointers that live through the call. The
    // trailing null matches a real argv.
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return UPDTParseOptions(static_cast<int>(words.size()), argv.data(), &opts);
}

TEST(Options, NoOptionsKeepDefaults)
{
    RunOptions opts = Defaults();
    EXPECT_EQ(OptionsResult::kDispatch, Parse({"/volume1/upd@te/upd@te"}, opts));
    EXPECT_STREQ("/volume1", opts.volume);
    EXPECT_STREQ("enu", opts.lang);
    EXPECT_FALSE(opts.group_update || opts.small_update || opts.decompress || opts.report_mode ||
                 opts.check_disk || opts.check_recover || opts.hook_pre || opts.hook_post ||
                 opts.final_letter_s);
}

TEST(Options, ValuesThatFillTheirFieldsAreTakenWhole)
{
    const std::string volume = Slashed(30, 'v');  // 31 characters: the field's limit
    RunOptions opts = Defaults();
    ASSERT_EQ(OptionsResult::kDispatch,
              Parse({"u", "-v", volume, "-l", "abcdefg", "-a", volume}, opts));
    EXPECT_EQ(volume, opts.volume);
    EXPECT_STREQ("abcdefg", opts.lang);
    EXPECT_EQ(volume, opts.recover_root);
    EXPECT_TRUE(opts.check_recover);

    // This is 1023 characters, the longest program path kept whole. The refusal test shows that
    // 1024 is refused.
    const std::string prog = Slashed(1022, 'p');
    opts = Defaults();
    ASSERT_EQ(OptionsResult::kDispatch, Parse({prog, "-p"}, opts));
    EXPECT_EQ(prog, opts.prog_path);

    // 255 characters fill the folder field. -f ends parsing with kFactory and takes the third word
    // as the folder.
    const std::string dir = Slashed(254, 'd');
    opts = Defaults();
    ASSERT_EQ(OptionsResult::kFactory, Parse({"u", "-f", dir}, opts));
    EXPECT_EQ(dir, opts.patch_dir);
}

/* Cut to fit, a folder would be another folder (the update's clean-up removes "vexab@ckup"
 * below the volume it names): a value too long for its field is refused. */
TEST(Options, ValuesTooLongForTheirFieldsAreRefused)
{
    // Each value is one character more than the longest value kept whole above: 32, 256 and 1024
    // characters.
    const std::string volume = Slashed(31, 'v');
    const std::string dir = Slashed(255, 'd');
    const std::string prog = Slashed(1023, 'p');
    const std::vector<std::vector<std::string>> cases = {
        {"u", "-v", volume},           {"u", "-r", volume}, {"u", "-d", volume},
        {"u", "-a", volume},           {"u", "-f", dir},    {"u", "-b", dir},
        {prog, "-p"},                  {"u", "-g", "-v", volume, "-x"},
        {"u", "-l", "abcdefghij", "-v", volume},
    };
    for (const auto &words : cases) {
        RunOptions opts = Defaults();
        // words[1] labels the failing case; for the program-path case it is "-p".
        EXPECT_EQ(OptionsResult::kBadOption, Parse(words, opts)) << words[1];
        // A refused value must leave the defaults untouched, not a truncated copy.
        EXPECT_STREQ("/volume1", opts.volume) << words[1];
        EXPECT_STREQ("", opts.recover_root) << words[1];
        EXPECT_STREQ("", opts.patch_dir) << words[1];
    }
}

TEST(Options, EmptyLanguageKeepsDefault)
{
    RunOptions opts = Defaults();
    ASSERT_EQ(OptionsResult::kDispatch, Parse({"u", "-l", ""}, opts));
    // An empty -l value is not copied, so the default language stays.
    EXPECT_STREQ("enu", opts.lang);
}

/* The language only picks the report's texts: a code too long for its field is cut, and the
 * options after it are still read. */
TEST(Options, LanguageTooLongForItsFieldIsCut)
{
    const struct {
        const char *lang;
        const char *kept;
    } cases[] = {{"abcdefgh", "abcdefg"}, {"abcdefghij", "abcdefg"}, {"enu/../../etc", "enu/../"}};
    // In each case the kept text is the first seven characters. The path-like code shows that the
    // cut text is not otherwise altered.
    for (const auto &c : cases) {
        RunOptions opts = Defaults();
        EXPECT_EQ(OptionsResult::kDispatch, Parse({"u", "-l", c.lang, "-x"}, opts)) << c.lang;
        EXPECT_STREQ(c.kept, opts.lang) << c.lang;
        // -x comes after the language, so decompress being set proves parsing went on past the
        // cut.
        EXPECT_TRUE(opts.decompress) << c.lang;
    }
}

TEST(Options, FlagsAndVolumes)
{
    struct Case {
        std::vector<std::string> words;
        const char *volume;
        bool small, disk, decompress, letter_s;
    } cases[] = {
        {{"u", "-r", "/volume2"}, "/volume2", true, false, false, false},
        {{"u", "-d", "/volume3/upd@te"}, "/volume3/upd@te", false, true, false, false},
        {{"u", "-x", "-s"}, "/volume1", false, false, true, true},
        {{"u", "-xs", "-v", "/volumeUSB1"}, "/volumeUSB1", false, false, true, true},
    };
    // Both -x -s and the combined -xs end with decompress and final_letter_s set, and -v can
    // follow the combined flags.
    for (auto &c : cases) {
        RunOptions opts = Defaults();
        ASSERT_EQ(OptionsResult::kDispatch, Parse(c.words, opts)) << c.words[1];
        EXPECT_STREQ(c.volume, opts.volume);
        EXPECT_EQ(c.small, opts.small_update);
        EXPECT_EQ(c.disk, opts.check_disk);
        EXPECT_EQ(c.decompress, opts.decompress);
        EXPECT_EQ(c.letter_s, opts.final_letter_s);
    }
}

TEST(Options, GroupUpdateOnEmmcMachines)
{
    RunOptions opts = Defaults(true);
    // The parse result is not checked in this test. On an eMMC start, -g before -v keeps the given
    // volume.
    Parse({"u", "-g", "-v", "/volume2"}, opts);
    EXPECT_STREQ("/volume2", opts.volume);
    EXPECT_TRUE(opts.group_update);

    opts = Defaults(true);
    Parse({"u", "-v", "/volume2", "-g"}, opts);
    // On an eMMC start with -g after -v, the volume ends as /tmp, so the order of the two options
    // matters.
    EXPECT_STREQ("/tmp", opts.volume);

    opts = Defaults(false);
    // Without eMMC, -g after -v keeps the given volume.
    Parse({"u", "-v", "/volume2", "-g"}, opts);
    EXPECT_STREQ("/volume2", opts.volume);
    EXPECT_TRUE(opts.group_update);
}

TEST(Options, HookWords)
{
    RunOptions opts = Defaults();
    ASSERT_EQ(OptionsResult::kDispatch, Parse({"u", "-k", "pre", "-k", "post"}, opts));
    EXPECT_TRUE(opts.hook_pre);
    EXPECT_TRUE(opts.hook_post);

    // Only the exact words "pre" and "post" are accepted. Any other word, including a different
    // case or a trailing space, is a bad option and sets neither hook.
    for (const char *word : {"both", "", "PRE", "pre "}) {
        opts = Defaults();
        EXPECT_EQ(OptionsResult::kBadOption, Parse({"u", "-k", word}, opts)) << word;
        EXPECT_FALSE(opts.hook_pre || opts.hook_post);
    }
}

TEST(Options, BadOptionsStopTheParsing)
{
    // The cases are an unknown option, -v and -k without their value, and a long-form name. The
    // fourth case has a bad option placed before -h, so the error wins over help.
    const std::vector<std::vector<std::string>> cases = {
        {"u", "-z"}, {"u", "-v"}, {"u", "-k"}, {"u", "-x", "-q", "-h"}, {"u", "--volume"},
    };
    for (const auto &words : cases) {
        RunOptions opts = Defaults();
        EXPECT_EQ(OptionsResult::kBadOption, Parse(words, opts)) << words[1];
    }
}

TEST(Options, HelpEndsAtOnce)
{
    RunOptions opts = Defaults();
    // -h returns kHelp before the later bad -z is reached.
    EXPECT_EQ(OptionsResult::kHelp, Parse({"u", "-h", "-z"}, opts));
    opts = Defaults();
    EXPECT_EQ(OptionsResult::kHelp, Parse({"u", "-x", "-h", "-r", "/volume2"}, opts));
    // Options before -h are applied; the -r after it is not.
    EXPECT_TRUE(opts.decompress);
    EXPECT_FALSE(opts.small_update);
}

TEST(Options, BiosAndFactoryTakeTheThirdWord)
{
    RunOptions opts = Defaults();
    EXPECT_EQ(OptionsResult::kBios, Parse({"u", "-b", "/patch", "-g"}, opts));
    EXPECT_STREQ("/patch", opts.patch_dir);
    EXPECT_FALSE(opts.group_update);  // never parsed

    opts = Defaults();
    EXPECT_EQ(OptionsResult::kBios, Parse({"u", "-x", "-b", "/dir"}, opts));
    // The folder is taken from the third word by position, so here it is "-b" itself, not "/dir".
    EXPECT_STREQ("-b", opts.patch_dir);

    opts = Defaults();
    // "-f/dir" is a single word, so there is no third word and the folder stays empty even though
    // factory mode is chosen.
    EXPECT_EQ(OptionsResult::kFactory, Parse({"u", "-f/dir"}, opts));
    EXPECT_STREQ("", opts.patch_dir);  // no third word: nothing to enter
}

TEST(Options, UsageText)
{
    char *text = nullptr;
    size_t size = 0;
    // open_memstream fills a malloc'd buffer that is complete only after fclose. That is why the
    // text is copied out before free.
    FILE *out = open_memstream(&text, &size);
    ASSERT_NE(nullptr, out);
    UPDTPrintUsage(out);
    fclose(out);
    std::istringstream in(std::string(text, size));
    free(text);

    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The output is one banner line followed by nine usage lines.
    ASSERT_EQ(10u, lines.size());
    // the banner carries the build's date ("Mmm dd yyyy"); the program may have been compiled
    // on another day than this test, when the build passed midnight
    ASSERT_EQ(19u + strlen(__DATE__) + 36u, lines[0].size());
    EXPECT_TRUE(std::regex_match(lines[0].substr(19, strlen(__DATE__)),
                                 std::regex("[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}")))
        << lines[0];
    // These lines are compared verbatim, so any change to the text UPDTPrintUsage prints must be
    // made here too.
    const char *usage[] = {
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
        " -g: for group update",
        " -v: specify an avaible volume for upgrade task.",
        " -x: decompress hda1.tgz to VexaUpgrade.tar, default to mv hda1.tgz to VexaUpgrade.tar.gz",
        " -d: specify an upd@ter path and check version of system on disk.",
        " -a: check the recover patch is available or not.",
        " -k: execute pre/post hook",
        " -f: update factory partition.",
        " -b: update bios.",
    };
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(usage[i], lines[i + 1]);
}

TEST(FixedText, CutsAtTheFieldLimit)
{
    char field[8];
    // An eight-byte field keeps seven characters plus the terminator. A null source leaves an
    // empty string.
    UPDTCopyCut(field, "abcdefghij");
    EXPECT_STREQ("abcdefg", field);
    UPDTCopyCut(field, nullptr);
    EXPECT_STREQ("", field);
    UPDTCopyCut(field, "abc");
    EXPECT_STREQ("abc", field);
}

}  // namespace
