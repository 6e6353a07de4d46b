#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "child_process.h"
#include "shell_quote.h"
#include "temp_dir.h"
#include "vlibc_proc.h"

namespace {

using vexa::ShellQuote;
using vexa::test::kEnd;
using vexa::test::ReadAll;
using vexa::test::TempDir;

using namespace std::string_literals;

/* What /bin/sh makes of the quoted word: the number of words, a bar, the first word. */
std::string ThroughShell(const std::string &word)
{
    const std::string script = "set -- " + word + "; printf '%s|%s' \"$#\" \"$1\"";
    FILE *f = VLIBCPopen("/bin/sh", "r", "-c", script.c_str(), kEnd);
    if (!f) return "(popen failed)";
    std::string out = ReadAll(f);
    VLIBCPclose(f);
    return out;
}

TEST(ShellQuote, ShellReadsBackOneWordUnchanged)
{
    TempDir dir;
    const std::string marker = dir.Path("ran");
    const std::string values[] = {
        "",
        "plain",
        "with blank  and\ttab",
        "it's",
        "'",
        "''''",
        "a;b && c | d > e",
        "$(/bin/touch " + marker + ")",
        "`/bin/touch " + marker + "`",
        "${HOME} $1 $$",
        "back\\slash \\'",
        "line\nbreak\n",
        "*  ?  [a]  ~",
        "-n",
        "\"double\"",
        "\xc3\xa4 \xff",
    };
    for (const std::string &v : values) {
        EXPECT_EQ("1|" + v, ThroughShell(ShellQuote(v))) << v;
    }
    EXPECT_EQ("", vexa::test::ReadFile(marker));  // nothing substituted ran
}

TEST(ShellQuote, Form)
{
    EXPECT_EQ("''", ShellQuote(""));
    EXPECT_EQ("'a b'", ShellQuote("a b"));
    EXPECT_EQ("'it'\\''s'", ShellQuote("it's"));
    // A command line ends at its first NUL; so does the value.
    EXPECT_EQ("'a'", ShellQuote(std::string_view("a\0; rm", 6)));
}

}  // namespace
