/* The checksum list verifier over a fuzzed "checksum.vexa" in a folder of a few fixed files
 * (a regular file, an empty one, one in a subfolder, a symbolic link and a FIFO). Whatever
 * the list, the verifier ends with a verdict; a list accepted in strict mode is accepted
 * without it too, and a failing line is reported within the line limit. */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "checksum_list.h"
#include "fuzz_support.h"
#include "vexa_checksum.h"

namespace {

/* The folder with its fixed files, laid out once. */
const std::string &Folder()
{
    static const std::string dir = [] {
        using namespace vexa::fuzz;
        const std::string d = Scratch() / "patch";
        FUZZ_CHECK(mkdir(d.c_str(), 0755) == 0);
        std::string bytes;
        for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7 + 3));
        WriteFile(d + "/a.bin", bytes);
        WriteFile(d + "/empty", "");
        FUZZ_CHECK(mkdir((d + "/sub").c_str(), 0755) == 0);
        WriteFile(d + "/sub/b.txt", "hello\n");
        FUZZ_CHECK(symlink("a.bin", (d + "/link").c_str()) == 0);
        FUZZ_CHECK(mkfifo((d + "/fifo").c_str(), 0644) == 0);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vexa::fuzz;
    QuietLog();
    const std::string &dir = Folder();
    WriteFile(dir + "/" VEXA_CKSUM_LIST_NAME,
              std::string_view(reinterpret_cast<const char *>(data), size));

    vexa::checksum::VerifyReport report;
    const int loose = vexa::checksum::VerifyList(dir.c_str(), 0, &report);
    FUZZ_CHECK(report.line.size() <= VEXA_CKSUM_LINE_MAX);
    FUZZ_CHECK(report.line_no >= 0);
    if (loose == 0) FUZZ_CHECK(report.line_no == 0);

    const int strict = VEXAChecksumVerify(dir.c_str(), 1);
    if (strict == 0) FUZZ_CHECK(loose == 0);
    FUZZ_CHECK(VEXAChecksumCheck(dir.c_str()) == loose);
    return 0;
}
