/* Fixture for the appliance scenarios: skips (with the reason) where no sandbox can be built. */
#ifndef VEXA_SYSTEM_TEST_H
#define VEXA_SYSTEM_TEST_H

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "boot_backup_record.h"
#include "vexa_sandbox.h"

namespace vexa::test {

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!vexa::sandbox::Available(&why)) GTEST_SKIP() << "appliance sandbox unavailable: " << why;
    }
};

/* A row's description as a test name: letters and digits, the rest one underscore. */
inline std::string TestNameOf(const std::string &what)
{
    std::string name;
    for (char c : what) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

/* The boot partition's images: its files without the updater's note of which backup holds the
 * set a roll back restores, which is no image. */
inline std::map<std::string, std::string> BootImages(const vexa::sandbox::Sandbox &sb)
{
    std::map<std::string, std::string> files = sb.BootFiles(2);
    files.erase(kBootRefName);
    return files;
}

/* A table's rows as tests of their own, so that the runner can spread them over its jobs. */
class SystemTableTest : public SystemTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace vexa::test

#endif
