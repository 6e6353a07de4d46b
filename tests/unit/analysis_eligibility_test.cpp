/* The version rule's refusals that need no fixed file. */
#include <gtest/gtest.h>

#include "eligibility.h"
#include "version_info.h"

namespace {

TEST(AnalysisEligibility, UpgradeVersionRefusalsWithoutPathChecks)
{
    SystemVersionInfo sys{};
    PatchVersionInfo patch{};
    sys.major = 6;
    patch.major = 6;
    sys.build_number = 7321;
    patch.build_number = 7300;
    int err = 0;
    /* A lower build is refused even when equal builds are allowed. */
    EXPECT_EQ(CheckUpgradeVersion(&sys, &patch, 1, 1, &err), -1);
    EXPECT_EQ(err, 10);

    const int32_t majors[][2] = {{1, 6}, {6, 1}, {0, 6}, {-3, -3}};
    for (const auto &m : majors) {
        sys.major = m[0];
        patch.major = m[1];
        err = 0;
        EXPECT_EQ(CheckUpgradeVersion(&sys, &patch, 1, 1, &err), -1);
        EXPECT_EQ(err, 13);
    }
    err = -9;
    EXPECT_EQ(CheckUpgradeVersion(nullptr, &patch, 1, 1, &err), -1);
    EXPECT_EQ(CheckUpgradeVersion(&sys, nullptr, 1, 1, &err), -1);
    EXPECT_EQ(CheckUpgradeVersion(&sys, &patch, 1, 1, nullptr), -1);
    EXPECT_EQ(err, -9);
}

}  // namespace
