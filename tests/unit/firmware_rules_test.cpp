/* The BIOS upgrade's decisions: which machine takes the prebuilt module, and when the running
 * BIOS of the model that asks still needs the image. */
#include <gtest/gtest.h>

#include "firmware_rules.h"

namespace {

TEST(FirmwareRulesTest, PrebuiltModuleOnlyForQa810OnItsKernelWithoutAnInstalledModule)
{
    struct Case {
        const char *model;
        const char *release;
        bool installed;
        bool prebuilt;
    } cases[] = {
        {"QA810+", "3.10.35", false, true},
        {"QA810+", "3.10.35-vexa", false, true},  // the release only has to contain it
        {"QA810+", "3.10.35", true, false},        // an installed module is used as it is
        {"QA810+", "3.10.36", false, false},
        {"QA810+", "4.4.59+", false, false},
        {"QA310+", "3.10.35", false, false},
        {"QA810+\n", "3.10.35", false, false},     // a model text with its line end is another model
        {"qa810+", "3.10.35", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.prebuilt, FirmwareTakesPrebuiltModule(c.model, c.release, c.installed))
            << c.model << " " << c.release << " installed " << c.installed;
    }
}

TEST(FirmwareRulesTest, OnlyQa310ChecksItsBiosVersion)
{
    EXPECT_TRUE(FirmwareChecksBiosVersion("QA310+"));
    for (const char *model : {"QA310+\n", "QA810+", "QA310", "QA410+", ""})
        EXPECT_FALSE(FirmwareChecksBiosVersion(model)) << model;
}

TEST(FirmwareRulesTest, BiosVersionsAboveTwelveAreCurrent)
{
    struct Case {
        const char *line;
        int version;
        bool current;
    } cases[] = {
        {"V1.12\n", 12, false}, {"V1.13\n", 13, true},  {"V1.13", 13, true},
        {"V1.9\n", 9, false},   {"R0 100\n", 100, true}, {"V1.x\n", 0, false},
        {"V1", 0, false},       {"", 0, false},
    };
    for (const Case &c : cases) {
        const int version = FirmwareBiosVersion(c.line);
        EXPECT_EQ(c.version, version) << c.line;
        EXPECT_EQ(c.current, FirmwareBiosIsCurrent(version)) << c.line;
    }
}

}  // namespace
