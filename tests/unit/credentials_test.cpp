/*
 * Checks how the ResetCredentials calls and SwitchToExecutableOwner change user ids, and how
 * VLIBCExecl and VLIBCPopen start a program as its file's owner. Tests that change ids run inside
 * RunInChild lambdas and expect exit code 0 when the lambda returns true, so the test process
 * itself stays root. The fixture skips unless it runs as root with a nobody account. OwnedScript
 * gives each test a script owned by nobody whose exit status tells whether it ran under the user
 * id passed as its argument.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "temp_dir.h"
#include "vlibc_proc.h"

namespace {

using vexa::test::kEnd;
using vexa::test::ReadAll;
using vexa::test::RunInChild;
using vexa::test::TempDir;
using vexa::test::WriteFile;

/* Credential changes happen in a child so the test process keeps its own. */
class Credentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "switching credentials needs root";
        struct passwd *pw = getpwnam("nobody");
        if (!pw) GTEST_SKIP() << "no user nobody";
        nobody_uid_ = pw->pw_uid;
        nobody_gid_ = pw->pw_gid;
    }

    /* A script owned by nobody (group gid) that exits 0 when it runs as user uid. */
    std::string OwnedScript(const TempDir &dir, gid_t gid)
    {
        // The folder must be searchable by the owner that the program becomes.
        chmod(dir.path().c_str(), 0755);
        const std::string path = dir.Path("whoami");
        // The script's status is that of test: 0 when id -u, the effective id, equals $1, and 1
        // otherwise.
        WriteFile(path, "#!/bin/sh\ntest \"$(/usr/bin/id -u)\" = \"$1\"\n");
        chmod(path.c_str(), 0755);
        EXPECT_EQ(0, chown(path.c_str(), nobody_uid_, gid));
        return path;
    }

    uid_t nobody_uid_ = 0;
    gid_t nobody_gid_ = 0;
};

TEST(CredentialsUnprivileged, CannotRegainRights)
{
    if (geteuid() == 0) GTEST_SKIP() << "root can always regain rights";
    struct passwd *me = getpwuid(getuid());
    ASSERT_NE(nullptr, me);
    // Without root, each call is expected to fail, even one naming the current user.
    EXPECT_FALSE(ResetCredentials(false, me));
    EXPECT_FALSE(ResetCredentialsByName(me->pw_name, true));
    EXPECT_FALSE(ResetCredentialsByExecutable("/bin/sh", true));
}

TEST_F(Credentials, EffectiveSwitchCanBeUndoneFullSwitchCannot)
{
    const uid_t nobody = nobody_uid_;
    EXPECT_EQ(0, RunInChild([nobody] {
        // Passing true switches only the effective id; the real id stays 0, so root can be
        // regained.
        if (!ResetCredentialsByName("nobody", true)) return false;
        if (geteuid() != nobody || getuid() != 0) return false;
        struct passwd *root = getpwnam("root");
        if (!root || !ResetCredentials(false, root)) return false;
        if (geteuid() != 0 || getuid() != 0) return false;
        // Passing false sets the real, effective and saved ids to nobody, after which neither call
        // can return to root.
        if (!ResetCredentialsByName("nobody", false)) return false;
        uid_t r, e, s;
        getresuid(&r, &e, &s);
        if (r != nobody || e != nobody || s != nobody) return false;
        return !ResetCredentialsByName("root", false) && !ResetCredentials(false, root);
    }));
}

TEST_F(Credentials, BadNamesAndPathsFail)
{
    EXPECT_EQ(0, RunInChild([] {
        return !ResetCredentialsByName("no-such-user-vexa", false) && !ResetCredentialsByName(nullptr, false) &&
               !ResetCredentialsByExecutable(nullptr, true) &&
               !ResetCredentialsByExecutable("/no/such/file", true) && !ResetCredentials(false, nullptr) &&
               getuid() == 0 && geteuid() == 0;
    }));
}

TEST_F(Credentials, ExecutableOwnerFollowsLinksOnlyWhenAsked)
{
    TempDir dir;
    const std::string script = OwnedScript(dir, nobody_gid_);
    const std::string link = dir.Path("link");
    ASSERT_EQ(0, symlink(script.c_str(), link.c_str()));  // owned by root
    const uid_t nobody = nobody_uid_;
    // The link itself is owned by root: without following it, the effective id stays 0; following
    // it switches the real and effective ids to the script's owner.
    EXPECT_EQ(0, RunInChild([&] { return ResetCredentialsByExecutable(link.c_str(), false) && geteuid() == 0; }));
    EXPECT_EQ(0, RunInChild([&] {
        return ResetCredentialsByExecutable(link.c_str(), true) && getuid() == nobody && geteuid() == nobody;
    }));
}

TEST_F(Credentials, GroupOneFileChangesOnlyEffectiveIds)
{
    TempDir dir;
    const std::string script = OwnedScript(dir, 1);
    const uid_t nobody = nobody_uid_;
    EXPECT_EQ(0, RunInChild([&] {
        // For a file with group 1, the switch leaves the real id at 0 and changes only the
        // effective one.
        return SwitchToExecutableOwner(script.c_str(), true) && getuid() == 0 && geteuid() == nobody;
    }));
}

TEST_F(Credentials, ProgramsRunAsTheirOwnerWhenAsked)
{
    TempDir dir;
    const std::string script = OwnedScript(dir, nobody_gid_);
    const std::string nobody = std::to_string(nobody_uid_);
    EXPECT_EQ(0, VLIBCExecl(script.c_str(), PROC_AS_OWNER, nobody.c_str(), kEnd));
    // Without PROC_AS_OWNER the script runs as root, so it exits 1 when compared with nobody's id
    // and 0 when compared with "0".
    EXPECT_EQ(1, VLIBCExecl(script.c_str(), 0, nobody.c_str(), kEnd));
    EXPECT_EQ(0, VLIBCExecl(script.c_str(), 0, "0", kEnd));

    FILE *f = VLIBCPopen("/bin/sh", "r", "-c", "/usr/bin/id -u", kEnd);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("0\n", ReadAll(f));
    EXPECT_EQ(0, VLIBCPclose(f));
    f = VLIBCPopen(script.c_str(), "rp", nobody.c_str(), kEnd);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, VLIBCPclose(f));
    f = VLIBCPopen(script.c_str(), "r", nobody.c_str(), kEnd);
    ASSERT_NE(nullptr, f);
    // VLIBCPclose gives a wait status, so exit status 1 reads as 1 << 8; the "p" in the "rp" mode
    // is what made the script run as its owner.
    EXPECT_EQ(1 << 8, VLIBCPclose(f));
    EXPECT_EQ(getuid(), 0u);
}

TEST_F(Credentials, ProgramOfUnknownOwnerIsNotStarted)
{
    TempDir dir;
    const std::string script = OwnedScript(dir, nobody_gid_);
    ASSERT_EQ(0, chown(script.c_str(), 54321, 54321));  // no password entry
    ASSERT_EQ(nullptr, getpwuid(54321));
    // An owner with no password entry: the owner flag makes VLIBCExecl return 255, and the
    // VLIBCPopen stream closes with exit 127; without the flag the script still runs.
    EXPECT_EQ(255, VLIBCExecl(script.c_str(), PROC_AS_OWNER, "0", kEnd));
    FILE *f = VLIBCPopen(script.c_str(), "rp", "0", kEnd);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(127 << 8, VLIBCPclose(f));
    EXPECT_EQ(0, VLIBCExecl(script.c_str(), 0, "0", kEnd));
}

}  // namespace
