/* Compatibility report texts: target substitution and the composition of the reason. */
#include <gtest/gtest.h>

#include <string>

#include "report.h"

namespace {

// Only the first lone %s is replaced. A %% pair is copied as it stands, and so is any %s directly
// after it. Other conversions, a second %s and a trailing % are kept as literal text.
TEST(AnalysisReport, SubstituteTarget)
{
    const struct {
        const char *text;
        const char *out;
    } cases[] = {
        {"Please upgrade to %s first.", "Please upgrade to Orvix 5.0 first."},
        {"%s", "Orvix 5.0"},
        {"no conversion", "no conversion"},
        {"", ""},
        {"%s and %s", "Orvix 5.0 and %s"},
        {"100% sure: %s", "100% sure: Orvix 5.0"},
        {"%d %n %x %s", "%d %n %x Orvix 5.0"},
        {"50%% off %s", "50%% off Orvix 5.0"},
        {"%%s then %s", "%%s then Orvix 5.0"},
        {"trailing %", "trailing %"},
        {"%", "%"},
    };
    char buf[4096];
    for (const auto &c : cases) {
        ReportSubstituteTarget(c.text, "Orvix 5.0", buf, sizeof(buf));
        EXPECT_STREQ(buf, c.out) << c.text;
    }
}

// The return value is the length written. Output is cut to the buffer less its terminator, so 8
// bytes hold "abOrvix". A null text gives 0 and an empty string.
TEST(AnalysisReport, SubstituteTargetCutsAtLimit)
{
    char buf[8];
    EXPECT_EQ(ReportSubstituteTarget("ab%scd", "Orvix 5.0", buf, sizeof(buf)), 7u);
    EXPECT_STREQ(buf, "abOrvix");
    std::string big(5000, 'x');
    char reason[4096];
    EXPECT_EQ(ReportSubstituteTarget((big + "%s").c_str(), "T", reason, sizeof(reason)), 4095u);
    EXPECT_EQ(ReportSubstituteTarget(nullptr, "T", reason, sizeof(reason)), 0u);
    EXPECT_STREQ(reason, "");
}

// Each non-empty list is written after its heading and followed by <br>. An empty list drops its
// heading too.
TEST(AnalysisReport, PackageSection)
{
    char buf[4096];
    ReportPackageSection("INC:", "<li>a</li>", "NEVER:", "", buf, sizeof(buf));
    EXPECT_STREQ(buf, "INC:<li>a</li><br>");
    ReportPackageSection("INC:", "", "NEVER:", "<li>b</li>", buf, sizeof(buf));
    EXPECT_STREQ(buf, "NEVER:<li>b</li><br>");
    ReportPackageSection("INC:", "<li>a</li>", "NEVER:", "<li>b</li>", buf, sizeof(buf));
    EXPECT_STREQ(buf, "INC:<li>a</li><br>NEVER:<li>b</li><br>");
    ReportPackageSection("INC:", "", "NEVER:", "", buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
}

// With no package text and volumes not full, the reason is empty. Package text alone gets an extra
// <br> before the question. Full volumes add the full text and a <br>.
TEST(AnalysisReport, ComposeReason)
{
    char buf[4096];
    ReportComposeReason("", false, "FULL", "OK?", buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    ReportComposeReason("PKG<br>", false, "FULL", "OK?", buf, sizeof(buf));
    EXPECT_STREQ(buf, "PKG<br><br>OK?");
    ReportComposeReason("", true, "FULL", "OK?", buf, sizeof(buf));
    EXPECT_STREQ(buf, "FULL<br>OK?");
    ReportComposeReason("PKG<br>", true, "FULL", "OK?", buf, sizeof(buf));
    EXPECT_STREQ(buf, "PKG<br>FULL<br>OK?");
    /* Volumes full without any texts still tell the user something. */
    ReportComposeReason("", true, "", "", buf, sizeof(buf));
    EXPECT_STREQ(buf, "<br>");
    std::string big(5000, 'p');
    // Output is cut to 4095 characters to fit the 4096-byte buffer.
    ReportComposeReason(big.c_str(), false, "", "", buf, sizeof(buf));
    EXPECT_EQ(strlen(buf), 4095u);
}

}  // namespace
