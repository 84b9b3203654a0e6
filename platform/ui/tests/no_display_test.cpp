// Window programs started where there is no display say so on standard error and end with 1,
// rather than being aborted by Qt.
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct NoDisplayCase {
    const char* program;
    std::vector<std::string> arguments;
    std::string errors; // What standard error must hold.
    int exit_code = 1;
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

// A display named in the environment that cannot be reached (a desktop that has gone, a stale
// DISPLAY) is no display: the programs say so and end, a box goes to standard error, a beep is
// lost, and nothing is aborted.
TEST(NoDisplay, ADisplayThatCannotBeReachedIsNoDisplay) {
    // The box and the beep must reach the window part, not the seams that record them.
    for (const char* variable : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NTSYS_MSGBOX_LOG", "NTSYS_BEEP_LOG"})
        ::unsetenv(variable);
    ::setenv("DISPLAY", ntsys::testing::unserved_display().c_str(), 1);
    const NoDisplayCase cases[] = {
        {"Notecard", {"Time", "to", "go", "home!"}, "Generic Message: Time to go home!\n"},
        {"Helmdesk", {}, "Helmdesk: no display to show a window on"},
        {"ntsys_ui_probe", {"box", "Hello", "Greeting", "0"}, "Greeting: Hello\n", 0},
        {"ntsys_ui_probe", {"beep"}, "", 0},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.program + (one.arguments.empty() ? std::string() : " " + one.arguments.front()));
        auto result = ntsys::testing::run_program(ntsys::testing::program_path(one.program), one.arguments);
        EXPECT_EQ(result.exit_code, one.exit_code) << result.errors;
        EXPECT_NE(result.errors.find(one.errors), std::string::npos) << result.errors;
    }
    ::unsetenv("DISPLAY");
}

} // namespace
