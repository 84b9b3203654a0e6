#include "test_instance.h"

#include <ntsys/kernel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using ntsys::testing::TestInstance;

namespace {

std::string computer_name() {
    char name[64] = {};
    DWORD size = sizeof(name);
    if (!GetComputerNameA(name, &size))
        return "error " + std::to_string(GetLastError());
    return name;
}

} // namespace

TEST(ClientConnection, FollowsNtsysRootToAnotherInstance) {
    TestInstance alpha({"--computer-name", "alpha"});
    TestInstance beta({"--computer-name", "beta"});
    EXPECT_EQ(computer_name(), "BETA");
    ::setenv("NTSYS_ROOT", alpha.root().c_str(), 1);
    EXPECT_EQ(computer_name(), "ALPHA");
}

TEST(ClientConnection, ReconnectsAfterTheDaemonRestartedWhileIdle) {
    TestInstance instance({"--computer-name", "phoenix"});
    ASSERT_EQ(computer_name(), "PHOENIX");
    instance.stop(9);
    ASSERT_TRUE(instance.start());
    EXPECT_EQ(computer_name(), "PHOENIX") << "the first call after a restart must not fail";
}
