// The in-process CRC against a bit-by-bit reference and against the system's GNU cksum,
// for every kernel this processor can run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "cksum_crc.h"
#include "temp_dir.h"
#include "vexa_checksum.h"

namespace {

using vexa::cksum::Kernel;
using vexa::test::TempDir;

// Names each kernel for skip messages, failure messages and test instance names; "?" is returned
// only for a value outside the three listed enumerators.
const char *KernelName(Kernel k)
{
    switch (k) {
    case Kernel::kTable: return "table";
    case Kernel::kClmul: return "clmul";
    case Kernel::kVpclmul: return "vpclmul";
    }
    return "?";
}

// Bit-at-a-time CRC with polynomial 0x04C11DB7, most significant bit first, with no reflection and
// no final XOR, so it continues from any start register and must match CksumUpdate exactly; with n
// 0 it returns crc unchanged.
uint32_t ReferenceRegister(uint32_t crc, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The same seed always gives the same bytes, so a failing length reproduces; each byte keeps the
// low eight bits of one draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(gen());
    return v;
}

/* Output of a program run without a shell. */
std::string Capture(const std::vector<std::string> &argv)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a full path; if it fails, the child leaves
        // by _exit(127) having written nothing, and the caller gets empty output.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its write end, or read would never see end of file after the child
    // exits.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// SetUp forces the parameter's kernel or skips the test; TearDown restores the automatic choice so
// later tests do not inherit a forced kernel.
class CrcKernel : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override
    {
        if (!vexa::cksum::ForceKernel(GetParam()))
            GTEST_SKIP() << KernelName(GetParam()) << " not supported by this processor";
    }
    void TearDown() override { vexa::cksum::ResetKernel(); }
};

TEST_P(CrcKernel, MatchesReferenceAtEveryLengthAndAlignment)
{
    const auto data = RandomBytes(1500, 7);
    for (size_t align = 0; align < 4; ++align) {
        // Every length up to 600, then steps of 37 (600, 637, 674, ...) while len + align still
        // fits in the 1500 bytes; align 1 to 3 starts the input off a word boundary.
        for (size_t len = 0; len + align <= data.size(); len += (len < 600 ? 1 : 37)) {
            // The start register changes with the length (0 for length 0), truncated to 32 bits,
            // so kernels are checked from many registers and not only from zero.
            const uint32_t start = uint32_t(len * 2654435761u);
            ASSERT_EQ(vexa::cksum::CksumUpdate(start, data.data() + align, len),
                      ReferenceRegister(start, data.data() + align, len))
                << "len " << len << " align " << align;
        }
    }
}

TEST_P(CrcKernel, SplitUpdatesEqualOneUpdate)
{
    const auto data = RandomBytes(70000, 11);
    const uint32_t whole = vexa::cksum::CksumUpdate(0, data.data(), data.size());
    for (size_t cut : {1u, 15u, 63u, 255u, 257u, 4099u, 65536u}) {
        uint32_t crc = vexa::cksum::CksumUpdate(0, data.data(), cut);
        // The first part's register is the second call's start; the pair must equal one pass, so a
        // kernel keeps no state between calls.
        crc = vexa::cksum::CksumUpdate(crc, data.data() + cut, data.size() - cut);
        EXPECT_EQ(crc, whole) << "cut " << cut;
    }
}

TEST_P(CrcKernel, FilesMatchGnuCksum)
{
    if (access("/usr/bin/cksum", X_OK) != 0) GTEST_SKIP() << "/usr/bin/cksum not installed";
    std::vector<size_t> sizes = {0, 1, 3, 4, 5, 63, 64, 65, 4095, 4096, (1u << 20) + 7};
    // The seed depends on the kernel, so each instance adds four other random sizes below 3 MiB.
    std::mt19937 gen(1234 + static_cast<int>(GetParam()));
    for (int i = 0; i < 4; ++i) sizes.push_back(gen() % (3u << 20));

    TempDir dir;
    for (size_t size : sizes) {
        // GCC 12 -O3: false -Wrestrict on "..." + temporary
        const std::string path = dir.Path(std::string("f").append(std::to_string(size)));
        const auto bytes = RandomBytes(size, uint32_t(size));
        vexa::test::WriteFile(path, std::string(bytes.begin(), bytes.end()));

        uint32_t crc = 0;
        uint64_t count = 0;
        ASSERT_EQ(VEXAChecksumFileCrc(path.c_str(), &crc, &count), 0) << path;
        // cksum prints the decimal CRC, the byte count and the path on one line; the result must
        // match it character for character.
        EXPECT_EQ(std::to_string(crc) + " " + std::to_string(count) + " " + path + "\n",
                  Capture({"/usr/bin/cksum", path}))
            << "size " << size << " kernel " << KernelName(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, CrcKernel,
                         ::testing::Values(Kernel::kTable, Kernel::kClmul, Kernel::kVpclmul),
                         [](const auto &info) { return std::string(KernelName(info.param)); });

TEST(CksumFinish, AppendsLengthAndComplements)
{
    // The empty input: no length bytes, complemented zero register.
    EXPECT_EQ(vexa::cksum::CksumFinish(0, 0), 4294967295u);
    // "a" as the tool prints it.
    const uint8_t a = 'a';
    EXPECT_EQ(vexa::cksum::CksumFinish(vexa::cksum::CksumUpdate(0, &a, 1), 1), 1220704766u);
}

TEST(CksumKernels, AutomaticChoiceIsTheBestAvailable)
{
    // Reset first so a kernel forced earlier does not count; the expected order is vpclmul, then
    // clmul, then the table, which must always be available.
    vexa::cksum::ResetKernel();
    const Kernel best = vexa::cksum::KernelAvailable(Kernel::kVpclmul) ? Kernel::kVpclmul
                        : vexa::cksum::KernelAvailable(Kernel::kClmul) ? Kernel::kClmul
                                                                       : Kernel::kTable;
    EXPECT_EQ(vexa::cksum::ActiveKernel(), best);
    EXPECT_TRUE(vexa::cksum::KernelAvailable(Kernel::kTable));
}

TEST(ChecksumFileCrc, BadArgumentsAndMissingFiles)
{
    uint32_t crc;
    uint64_t size;
    EXPECT_EQ(VEXAChecksumFileCrc(nullptr, &crc, &size), 0x0D00);
    EXPECT_EQ(VEXAChecksumFileCrc("", &crc, &size), 0x0D00);
    TempDir dir;
    // A missing file fails at open; a directory path gives the tool code instead.
    EXPECT_EQ(VEXAChecksumFileCrc(dir.Path("missing").c_str(), &crc, &size), VEXA_CKSUM_ERR_OPEN);
    EXPECT_EQ(VEXAChecksumFileCrc(dir.path().c_str(), &crc, &size), VEXA_CKSUM_ERR_TOOL);
}

}  // namespace
