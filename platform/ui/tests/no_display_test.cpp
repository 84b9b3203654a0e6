// Window programs started where there is no display say so on standard error and end with 1,
// rather than being aborted by Qt.
#include "testing/msgbox_log.h"
#include "testing/service_calls.h"
#include "testing/temporary_folder.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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
        EXPECT_EQ(result.errors.find("qt.qpa"), std::string::npos) << "Qt is not left to fail on it";
    }
    ::unsetenv("DISPLAY");
}

// Outside a desktop session Qt gets a runtime folder of the user's own instead of warning: one made
// for it, or a fresh one when someone else holds the name or it is a link.
TEST(NoDisplay, OutsideADesktopSessionQtGetsARuntimeFolderOfItsOwn) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        ::unsetenv(variable);
    ntsys::testing::TestInstance instance;
    using ntsys::testing::program_path;
    ASSERT_EQ(
        ntsys::testing::run_program(program_path("regsvr"), {program_path("ServiceControl.so")}).exit_code,
        0);
    std::string boxes = ntsys::testing::make_box_log();
    ::setenv("NTSYS_MSGBOX_LOG", boxes.c_str(), 1);
    ntsys::testing::TemporaryFolder temporary("ntsys-tmpdir");
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    namespace fs = std::filesystem;
    fs::path usual = fs::path(temporary.path()) / ("ntsys-runtime-" + std::to_string(::geteuid()));
    auto run_quietly = [&] {
        // Osprey makes its hidden application on every start, -v included.
        auto result = ntsys::testing::run_program(program_path("Osprey"), {"-v"});
        EXPECT_EQ(result.exit_code, 0) << result.errors;
        EXPECT_EQ(result.errors.find("XDG_RUNTIME_DIR"), std::string::npos) << result.errors;
    };
    auto fresh_folders = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporary.path()))
            if (entry.path().filename().string().starts_with(usual.filename().string() + "-"))
                found.push_back(entry.path());
        return found;
    };

    run_quietly();
    struct stat made {};
    ASSERT_EQ(::lstat(usual.c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    EXPECT_TRUE(fresh_folders().empty()) << "the usual folder is ours and used again";
    run_quietly();
    EXPECT_TRUE(fresh_folders().empty());

    fs::remove_all(usual);
    fs::create_directory_symlink(temporary.path(), usual);
    run_quietly();
    EXPECT_TRUE(fs::is_symlink(usual)) << "a link in its place is left alone";
    ASSERT_EQ(fresh_folders().size(), 1u) << "and a fresh folder used instead";

    passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0 && nobody != nullptr) {
        fs::remove(usual);
        fs::create_directory(usual);
        ASSERT_EQ(::chown(usual.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        run_quietly();
        EXPECT_EQ(fresh_folders().size(), 2u) << "another user's folder of that name is not used";
    }
    ::unlink(boxes.c_str());
}

} // namespace
