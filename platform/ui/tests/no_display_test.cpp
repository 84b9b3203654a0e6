// Window programs started where there is no display say so on standard error and end with 1,
// rather than being aborted by Qt.
#include "test_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct NoDisplayCase {
    const char* program;
    std::vector<std::string> arguments;
    std::string errors; // What standard error must hold.
};

TEST(NoDisplay, WindowProgramsPrintTheirTextAndExitWithOne) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        ::unsetenv(variable);
    const NoDisplayCase cases[] = {
        {"Notecard", {"Time", "to", "go", "home!"}, "Generic Message: Time to go home!\n"},
        {"Helmdesk", {}, "Helmdesk: no display to show a window on"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.program);
        auto result = ntsys::testing::run_program(ntsys::testing::program_path(one.program), one.arguments);
        EXPECT_EQ(result.exit_code, 1) << result.errors;
        EXPECT_NE(result.errors.find(one.errors), std::string::npos) << result.errors;
    }
}

} // namespace
