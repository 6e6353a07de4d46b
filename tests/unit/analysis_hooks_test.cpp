/* Version hook rule, running an action in a child, and the cluster check's pure rules. */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "cluster_check.h"
#include "hooks.h"

namespace {

// A hook build of 0 applies to any system build. Otherwise the hook applies when the system build
// is at most the hook build, or when the system build is 0. The comparison is unsigned, so
// 0xFFFFFFFB counts as above 7000.
TEST(AnalysisHooks, VersionRule)
{
    EXPECT_TRUE(HookApplies(0, 0));
    EXPECT_TRUE(HookApplies(0, 99999));
    EXPECT_TRUE(HookApplies(7000, 7000));
    EXPECT_FALSE(HookApplies(7000, 7001));
    EXPECT_TRUE(HookApplies(7000, 0)); /* unreadable build: every versioned hook runs */
    EXPECT_FALSE(HookApplies(7000, 0xFFFFFFFBu));
}

int ActionZero() { return 0; }
int ActionSeven() { return 7; }
int ActionWide() { return 300; }
int ActionNegative() { return -1; }
int ActionWrites()
{
    /* Standard streams go to /dev/null in the child; writing must not hurt. */
    return write(1, "x", 1) == 1 ? 0 : 9;
}
// The child dies by signal, so it never produces an exit status.
int ActionKilled()
{
    kill(getpid(), SIGKILL);
    return 0;
}

// The result is the child's exit status, which keeps only the low 8 bits: 300 becomes 44 and -1
// becomes 255. Death by signal, or a null action, gives -1.
TEST(AnalysisHooks, RunHookActionInChild)
{
    EXPECT_EQ(RunHookAction(ActionZero), 0);
    EXPECT_EQ(RunHookAction(ActionSeven), 7);
    EXPECT_EQ(RunHookAction(ActionWide), 300 & 0xff);
    EXPECT_EQ(RunHookAction(ActionNegative), 255);
    EXPECT_EQ(RunHookAction(ActionWrites), 0);
    EXPECT_EQ(RunHookAction(ActionKilled), -1);
    EXPECT_EQ(RunHookAction(nullptr), -1);
}

// When the build rule does not apply, the action is not run and the result is 0. A hook build of 0
// runs whatever its type. A null hook gives -1.
TEST(AnalysisHooks, RunVersionHookSkipsAndRuns)
{
    const VersionHook seven{7000, ActionSeven, HOOK_TYPE_HARD};
    EXPECT_EQ(RunVersionHook(&seven, 7000), 7);
    EXPECT_EQ(RunVersionHook(&seven, 7001), 0);
    const VersionHook always{0, ActionSeven, 0};
    EXPECT_EQ(RunVersionHook(&always, 123456), 7);
    EXPECT_EQ(RunVersionHook(nullptr, 1), -1);
}

TEST(AnalysisCcc, ResultToError)
{
    const struct {
        int result;
        int error;
    } cases[] = {{0, 0}, {1, 0}, {2, 56}, {3, 58}, {4, 57}, {5, 57}, {-1, 57}, {255, 57}};
    for (const auto &c : cases) EXPECT_EQ(CCCResultToError(c.result), c.error) << c.result;
}

TEST(AnalysisCcc, CompareBuilds)
{
    const struct {
        long build, smallfix, compat_build, compat_smallfix;
        CCCCompat outcome;
    } cases[] = {
        {7333, 0, 7333, 0, CCCCompat::kCompatible},
        {7321, 0, 7333, 0, CCCCompat::kIncompatible},
        {7400, 0, 7333, 9, CCCCompat::kCompatible},
        {7321, 1, 7321, 2, CCCCompat::kIncompatible},
        {7321, 2, 7321, 2, CCCCompat::kCompatible},
        {7321, 3, 7321, 2, CCCCompat::kCompatible},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CCCCompareBuilds(c.build, c.smallfix, c.compat_build, c.compat_smallfix),
                  c.outcome)
            << c.build << "." << c.smallfix;
}

TEST(AnalysisCcc, PrepareToolByBuild)
{
    EXPECT_STREQ(CCCPrepareTool(7100), "/usr/vexa/bin/vexacccupgradeprepare");
    EXPECT_STREQ(CCCPrepareTool(7144), "/usr/vexa/bin/vexacccupgradeprepare");
    EXPECT_STREQ(CCCPrepareTool(7145),
                 "/var/packages/Virtualization/target/bin/vexacccupgradeprepare");
}

}  // namespace
