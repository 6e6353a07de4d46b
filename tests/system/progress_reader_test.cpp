/* Readers of the progress file beside an update: a poller that opens it again and again, and
 * one of the management interface that keeps it open from before the run. Each takes a shared
 * lock to read whole records; the updater writes each record in place under its own. */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "busy_appliance.h"
#include "flash_patch.h"
#include "system_test.h"

using namespace vexa::sandbox;
using namespace vexa::test::busy;

namespace {

class ProgressReaderTest : public vexa::test::SystemTest {};

const char kSnapshots[] = "/.sandbox/snapshots";
const char kAbsent[] = "(absent)";

std::string Unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 1; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "x";  // never empty, so that it stays one field
    for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

/* Reads the progress file whole under a shared lock (the writer writes each record in place
 * under its exclusive lock), again and again, until stop becomes readable; then writes
 * "COUNT HEX" per distinct content to kSnapshots (HEX kAbsent: no file). */
int PollProgress(int ready, int stop)
{
    std::map<std::string, long> seen;
    char buf[4096];
    for (long polls = 1;; ++polls) {
        std::string content = kAbsent;
        const int fd = open(kProgress, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // Read as any reader does, up to the end, in as many reads as it takes.
            if (flock(fd, LOCK_SH) != 0) {
                close(fd);
                return 1;
            }
            std::string bytes;
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
            close(fd);
            content = Hex(bytes);
        }
        ++seen[content];
        if (polls == 1 && write(ready, "r", 1) != 1) return 1;
        struct pollfd p = {stop, POLLIN, 0};
        if (polls % 64 == 0 && poll(&p, 1, 0) > 0) break;
    }
    std::ofstream out(kSnapshots);
    for (const auto &[content, count] : seen) out << count << " " << content << "\n";
    return out.good() ? 0 : 1;
}

/* strace's quoted string, back to its bytes. */
std::string Unquote(const std::string &quoted)
{
    std::string out;
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 1 == quoted.size()) {
            out += quoted[i];
            continue;
        }
        const char e = quoted[++i];
        if (e == 'n') out += '\n';
        else if (e == 't') out += '\t';
        else if (e >= '0' && e <= '7') {
            int v = 0;
            for (int k = 0; k < 3 && i < quoted.size() && quoted[i] >= '0' && quoted[i] <= '7'; ++k, ++i)
                v = v * 8 + (quoted[i] - '0');
            --i;
            out += static_cast<char>(v);
        } else out += e;
    }
    return out;
}

/* Every content the progress file held, in hexadecimal: none at first, then the file after
 * each change the traced updater made: a write in place, or a file written under a temporary
 * name and renamed over it. The trace holds only writes and renames: unread counts those on
 * the progress file that were not understood. */
std::set<std::string> ContentsWritten(Sandbox &sb, size_t *changes, size_t *unread)
{
    static const std::regex in_place(
        R"re(pwrite64\([0-9]+</tmp/update\.progress>, "((?:[^"\\]|\\.)*)", ([0-9]+), ([0-9]+)\) = ([0-9]+))re");
    static const std::regex to_temp(
        R"re(write\([0-9]+</tmp/update\.progress\.[^>]+>, "((?:[^"\\]|\\.)*)", ([0-9]+)\) = ([0-9]+))re");
    static const std::regex renamed(R"re(rename[a-z0-9]*\(.*"/tmp/update\.progress\.[^"]+".*"/tmp/update\.progress"\) = 0)re");
    std::set<std::string> contents = {kAbsent};
    std::string file, temp;
    *changes = 0;
    *unread = 0;
    std::istringstream in(vexa::test::TraceText(sb));
    for (std::string line; std::getline(in, line);) {
        if (line.find("/tmp/update.progress") == std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(line, m, in_place)) {
            const std::string data = Unquote(m[1]).substr(0, std::stoul(m[4]));
            const size_t offset = std::stoul(m[3]);
            if (file.size() < offset + data.size()) file.resize(offset + data.size(), '\0');
            file.replace(offset, data.size(), data);
        } else if (std::regex_search(line, m, to_temp)) {
            temp += Unquote(m[1]).substr(0, std::stoul(m[3]));
            continue;
        } else if (std::regex_search(line, m, renamed)) {
            file = std::exchange(temp, "");
        } else {
            ++*unread;
            continue;
        }
        contents.insert(Hex(file));
        ++*changes;
    }
    return contents;
}

/* The trace's calls on the progress file, for a failure's message. */
std::string ProgressLines(Sandbox &sb)
{
    std::string out;
    std::istringstream in(vexa::test::TraceText(sb));
    for (std::string line; std::getline(in, line);)
        if (line.find("/tmp/update.progress") != std::string::npos) out += line + "\n";
    return out;
}

/* A poller in the appliance: started with a ready pipe that it writes once it has read the file
 * a first time, and a stop pipe that ends it. */
struct Poller {
    Process process;
    int stop = -1;
    int Stop()
    {
        const bool told = write(stop, "s", 1) == 1;
        close(stop);
        const int status = process.Wait();
        return told ? status : -1;
    }
};

Poller StartPoller(Sandbox &sb, int (*poll_file)(int ready, int stop))
{
    int ready[2], stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) abort();
    Process process = sb.StartFunction([ready, stop, poll_file] {
        close(ready[0]);
        close(stop[1]);
        return poll_file(ready[1], stop[0]);
    });
    close(ready[1]);
    close(stop[0]);
    char x = 0;
    if (read(ready[0], &x, 1) != 1) ADD_FAILURE() << "the poller did not start";
    close(ready[0]);
    return Poller{std::move(process), stop[1]};
}

TEST_F(ProgressReaderTest, ProgressReaderSeesOnlyWhatTheUpdaterWrote)
{
    if (!vexa::test::Traced()) GTEST_SKIP() << "no /usr/bin/strace to record the writes";
    Sandbox sb(Appliance(false));
    const std::string updater = vexa::test::WriteFlashPatch(sb, "/volume1/upd@te", Images("new"));

    Poller reader = StartPoller(sb, PollProgress);

    RunOptions o = FromVolume();
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak checker cannot run under a tracer
    std::vector<std::string> args = vexa::test::TracerArgs("pwrite64,write,rename,renameat,renameat2");
    args.push_back(updater);
    RunResult r = sb.Run(args, o);
    ASSERT_EQ(0, reader.Stop());
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);

    // Every record's write was read from the trace. How many there are varies: a record whose
    // lock the tight poller keeps taken past the writer's few retries is dropped, as for any
    // reader that holds the lock too long; the run never waits for a reader.
    size_t writes = 0, unread = 0;
    const std::set<std::string> written = ContentsWritten(sb, &writes, &unread);
    EXPECT_EQ(0u, unread) << ProgressLines(sb);
    EXPECT_GE(writes, 4u) << ProgressLines(sb);
    EXPECT_TRUE(std::any_of(written.begin(), written.end(),
                            [](const std::string &c) { return c != kAbsent && Unhex(c).starts_with("R:0:"); }))
        << "the verdict\n" << ProgressLines(sb);
    long polls = 0;
    size_t distinct = 0;
    std::istringstream in(sb.ReadFile(kSnapshots).value_or(""));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long count = 0;
        std::string content;
        ASSERT_TRUE(fields >> count >> content) << line;
        polls += count;
        ++distinct;
        EXPECT_TRUE(written.count(content)) << "read " << count << " times, never written: \""
                                            << (content == kAbsent ? content : Printable(Unhex(content)))
                                            << "\"";
    }
    // Seen while the run went on, not only its end.
    EXPECT_GT(distinct, 2u);
    std::cout << "progress file: " << writes << " writes, " << written.size() - 1 << " contents, " << polls
              << " polls, " << distinct << " distinct snapshots\n";
}

/* "L:N" of a progress record: the letter and the number before the second colon. */
std::string Label(const std::string &record)
{
    const size_t first = record.find(':');
    const size_t second = first == std::string::npos ? first : record.find(':', first + 1);
    return second == std::string::npos ? "?" + Printable(record) : record.substr(0, second);
}

/* Opens the progress file once, before the run, and reads it through that descriptor again and
 * again (under a shared lock, so that no record is caught half written) until stop becomes
 * readable; then writes to kSnapshots each record it saw, in order, one a line, and last the
 * file's "inode uid:gid mode" as the descriptor knows it. */
int PollKeptOpen(int ready, int stop)
{
    const int fd = open(kProgress, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    std::vector<std::string> seen;
    auto look = [&] {
        char buf[64];
        if (flock(fd, LOCK_SH) != 0) return false;
        const ssize_t n = pread(fd, buf, sizeof buf, 0);
        flock(fd, LOCK_UN);
        if (n < 0) return false;
        const std::string label = Label(std::string(buf, static_cast<size_t>(n)));
        if (seen.empty() || seen.back() != label) seen.push_back(label);
        return true;
    };
    if (!look() || write(ready, "r", 1) != 1) return 1;
    for (struct pollfd p = {stop, POLLIN, 0}; poll(&p, 1, 0) == 0;) {
        if (!look()) return 1;
        usleep(100);  // leaves the lock free nearly all the time: the writer never waits long
    }
    if (!look()) return 1;
    struct stat st;
    if (fstat(fd, &st) != 0) return 1;
    std::ofstream out(kSnapshots);
    for (const std::string &label : seen) out << label << "\n";
    out << st.st_ino << " " << st.st_uid << ":" << st.st_gid << " " << std::oct << (st.st_mode & 07777) << "\n";
    return out.good() ? 0 : 1;
}

/* A poller of the management interface opened the progress file a run before and keeps it open:
 * through that descriptor it follows this run's records up to the verdict, and the file keeps
 * its inode, owner and mode. */
TEST_F(ProgressReaderTest, ReaderThatKeepsTheProgressFileOpenFollowsTheRun)
{
    Sandbox sb(Appliance(false));
    const std::string updater = vexa::test::WriteFlashPatch(sb, "/volume1/upd@te", Images("new"));
    sb.WriteFile(kProgress, File("C:100:      "));
    ASSERT_EQ(0, sb.Run({"/bin/sh", "-c", std::string("chgrp 4242 ") + kProgress + " && chmod 0640 " + kProgress})
                     .exit_status);
    const std::string before = sb.Run({"/usr/bin/stat", "-c", "%i %u:%g %a", kProgress}).out;

    Poller reader = StartPoller(sb, PollKeptOpen);

    RunResult r = vexa::test::RunUpdater(sb, updater, {}, true);
    ASSERT_EQ(0, reader.Stop());
    EXPECT_EQ(0, r.exit_status) << DescribeRun(sb, r);

    std::vector<std::string> seen;
    std::istringstream in(sb.ReadFile(kSnapshots).value_or(""));
    for (std::string line; std::getline(in, line);) seen.push_back(line);
    ASSERT_GE(seen.size(), 2u);
    const std::string held = seen.back();
    seen.pop_back();
    EXPECT_EQ(before, held + "\n") << "the descriptor's file is the file at the name, as before";
    EXPECT_EQ(before, sb.Run({"/usr/bin/stat", "-c", "%i %u:%g %a", kProgress}).out);
    EXPECT_EQ("R:0", seen.back()) << "the verdict reached the descriptor";
    EXPECT_GT(seen.size(), 3u) << "records of the run went by, not only its end";

    // Every record went into that same file, where the descriptor sees it: each was written in
    // place, none under another name; and the reader saw them in the order written.
    if (vexa::test::Traced()) {
        std::vector<std::string> written = {"C:100"};
        for (const std::string &record : vexa::test::ProgressRecords(sb, true))
            if (record != written.back()) written.push_back(record);
        EXPECT_GE(written.size(), 12u);  // A 10, eight P records, C 0, C 100 and R 0
        const std::string trace = vexa::test::TraceText(sb);
        EXPECT_EQ(std::string::npos, trace.find("</tmp/update.progress.")) << "a record under a temporary name";
        EXPECT_EQ(std::string::npos, trace.find("</tmp/update.progress (deleted)>"));
        size_t at = 0;
        for (const std::string &label : seen) {
            while (at < written.size() && written[at] != label) ++at;
            EXPECT_LT(at, written.size()) << "seen out of order or never written: " << label;
        }
    }
}

/* A record written while a child of the updater runs reaches the trace in two pieces. */
TEST(ProgressTrace, JoinsACallThatAnotherProcessCameBetween)
{
    const std::string trace =
        "100 pwrite64(3</tmp/update.progress>, \"P:10:   \", 8, 0 <unfinished ...>\n"
        "101 write(1</dev/null>, \"x\", 1)         = 1\n"
        "100 <... pwrite64 resumed>)              = 8\n"
        "101 write(1</dev/null>, \"y\", 1 <unfinished ...>\n"
        "102 rename(\"/tmp/a\", \"/tmp/b\")      = 0\n";
    EXPECT_EQ("101 write(1</dev/null>, \"x\", 1)         = 1\n"
              "100 pwrite64(3</tmp/update.progress>, \"P:10:   \", 8, 0) = 8\n"
              "102 rename(\"/tmp/a\", \"/tmp/b\")      = 0\n",
              vexa::test::JoinedTrace(trace));
}

}  // namespace
