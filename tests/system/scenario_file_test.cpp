/* The front end's scenario file format (no appliance is built here). */
#include <gtest/gtest.h>

#include "vexa_sandbox.h"

using namespace vexa::sandbox;

// Parses a text that uses every directive once and checks that each one lands in its Scenario
// field. Values given with "= value" or in a here-document keep a trailing newline.
TEST(ScenarioFile, ReadsEveryDirective)
{
    const char *text = R"(# an appliance
version <<EOF
majorversion="6"
buildnumber="7321"
EOF
vexainfo = supportraid="yes"
hw_version = QA810+
bios_version = V1.13
installer = yes
boot_mib = 16
volume /volume1 size=1G
volume /volume2 size=32M ext4 ro
volume /tmp size=16M ext4 sync
image boot2 = /var/tmp/state/boot2.img
file /volume2/x.txt = on volume two
file /etc/motd mode=0600 = hello
boot1 EFI/boot/grub.cfg = menu
boot2 zImage <<END
kernel
END
disk_file /etc.defaults/VERSION = buildnumber="7000"
package IDrive
dir /volume1/@database/pgsql
link /var/services/pgsql = /volume1/@database/pgsql
standin /usr/vexa/etc/rc.d/J30DisableNCQ.sh exit=1
exit insmod = 2
output vexacccguest = guests down
disk size=2G root=16M noetc
partition start=63 size=937 type=fd
partition start=1333332 type=83
)";
    Scenario s;
    std::string error;
    ASSERT_TRUE(Scenario::Parse(text, &s, &error)) << error;
    // The here-document body is kept line by line with each newline, and the closing EOF line is
    // dropped.
    EXPECT_EQ(s.version, "majorversion=\"6\"\nbuildnumber=\"7321\"\n");
    EXPECT_EQ(s.vexainfo, "supportraid=\"yes\"\n");
    EXPECT_EQ(s.hw_version, "QA810+\n");
    EXPECT_EQ(s.bios_version, "V1.13\n");
    EXPECT_TRUE(s.installer);
    EXPECT_EQ(s.boot_mib, 16u);
    ASSERT_EQ(s.volumes.size(), 3u);
    EXPECT_EQ(s.volumes[0].path, "/volume1");
    // Sizes are stored in MiB, so size=1G becomes 1 × 1024 = 1024, and size=32M would give 32.
    EXPECT_EQ(s.volumes[0].size_mib, 1024u);
    EXPECT_FALSE(s.volumes[0].read_only);
    EXPECT_TRUE(s.volumes[1].ext4 && s.volumes[1].read_only);
    EXPECT_TRUE(s.volumes[2].path == "/tmp" && s.volumes[2].ext4 && s.volumes[2].sync);
    // Flags belong to each volume separately: /volume2 names ro but not sync.
    EXPECT_FALSE(s.volumes[1].sync);
    EXPECT_EQ(s.images, (std::map<std::string, std::string>{{"boot2", "/var/tmp/state/boot2.img"}}));
    EXPECT_EQ(s.files["/volume2/x.txt"].content, "on volume two\n");
    // mode=0600 is read as octal, which is 384 in decimal.
    EXPECT_EQ(s.files["/etc/motd"].mode, 0600u);
    EXPECT_EQ(s.boot1["EFI/boot/grub.cfg"].content, "menu\n");
    EXPECT_EQ(s.boot2["zImage"].content, "kernel\n");
    EXPECT_EQ(s.disk.files["/etc.defaults/VERSION"].content, "buildnumber=\"7000\"\n");
    EXPECT_EQ(s.packages, std::vector<std::string>{"IDrive"});
    EXPECT_EQ(s.dirs, std::vector<std::string>{"/volume1/@database/pgsql"});
    EXPECT_EQ(s.links["/var/services/pgsql"], "/volume1/@database/pgsql");
    EXPECT_EQ(s.standins, std::vector<std::string>{"/usr/vexa/etc/rc.d/J30DisableNCQ.sh"});
    // A standin's exit= status is keyed by the last path component, J30DisableNCQ.sh, while the
    // exit directive keys by the bare name it is given.
    EXPECT_EQ(s.exit_codes["J30DisableNCQ.sh"], 1);
    EXPECT_EQ(s.exit_codes["insmod"], 2);
    EXPECT_EQ(s.outputs["vexacccguest"], "guests down\n");
    EXPECT_EQ(s.disk.size_mib, 2048u);
    EXPECT_EQ(s.disk.root_fs_mib, 16u);
    // The noetc word clears copy_running_etc.
    EXPECT_FALSE(s.disk.copy_running_etc);
    ASSERT_EQ(s.disk.partitions.size(), 2u);
    EXPECT_EQ(s.disk.partitions[0].start, 63u);
    EXPECT_EQ(s.disk.partitions[0].sectors, 937u);
    // type=fd is read as hexadecimal, giving 253.
    EXPECT_EQ(s.disk.partitions[0].type, 0xfdu);
    // A partition line without size= keeps 0 sectors.
    EXPECT_EQ(s.disk.partitions[1].sectors, 0u);
}

TEST(ScenarioFile, NamesTheBadLine)
{
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"frobnicate x", "line 1: unknown directive frobnicate"},
        {"\n\nversion <<EOF\nbuildnumber=1\n", "line 3: here-document EOF never ends"},
        {"volume /data", "line 1: volume /volumeN"},
        {"image boot2", "line 1: image NAME = HOST-FILE"},
        {"volume /volume1 size=huge", "line 1: bad size"},
        {"exit insmod = many", "line 1: exit NAME = STATUS"},
        {"exit insmod = 256", "line 1: exit NAME = STATUS"},
        {"file relative/path = x", "line 1: the path must be absolute"},
        {"installer = maybe", "line 1: installer = yes|no"},
        {"partition size=10", "line 1: partition start="},
        {"version", "line 1: version needs its text"},
        {"link /var/services/pgsql", "line 1: link /ABSOLUTE/PATH = TARGET"},
    };
    // Each case gets a fresh Scenario and error string, so one case's partial parse cannot carry
    // into the next.
    for (const auto &c : cases) {
        Scenario s;
        std::string error;
        EXPECT_FALSE(Scenario::Parse(c.text, &s, &error)) << c.text;
        // rfind(prefix, 0) returns 0 only when the error starts with the expected text, so any
        // detail after it is allowed.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
    }
}

TEST(ScenarioFile, ExampleLoads)
{
    Scenario s;
    std::string error;
    // VEXA_SOURCE_DIR must be a string literal, because adjacent literals join into one path at
    // compile time.
    ASSERT_TRUE(Scenario::Load(VEXA_SOURCE_DIR "/sandbox/examples/qa310.scn", &s, &error)) << error;
    EXPECT_EQ(s.volumes.size(), 3u);
    EXPECT_EQ(s.disk.partitions.size(), 3u);
}
