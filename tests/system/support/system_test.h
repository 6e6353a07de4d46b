/* Fixture for the appliance scenarios: skips (with the reason) where no sandbox can be built. */
#ifndef VEXA_SYSTEM_TEST_H
#define VEXA_SYSTEM_TEST_H

#include <gtest/gtest.h>

#include <string>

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

}  // namespace vexa::test

#endif
