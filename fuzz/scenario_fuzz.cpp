/* The sandbox's scenario file parser, on a fuzzed text: parse only, no appliance is built.
 * A refused text names the line it stopped at. */
#include <string>

#include "fuzz_support.h"
#include "vexa_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    vexa::sandbox::Scenario scenario;
    std::string error;
    if (!vexa::sandbox::Scenario::Parse(text, &scenario, &error)) {
        FUZZ_CHECK(error.rfind("line ", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(error.empty());
    // Every partition line holds at most four entries, every volume lies under "/volume".
    FUZZ_CHECK(scenario.disk.partitions.size() <= 4);
    for (const auto &v : scenario.volumes) FUZZ_CHECK(v.path.rfind("/volume", 0) == 0);
    return 0;
}
