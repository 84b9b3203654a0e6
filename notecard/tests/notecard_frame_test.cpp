// Notecard on a real X server, started as the service hosts start it: its frame has the caption alone,
// so the window manager draws no button that could minimise, maximise or close it (only OK closes it,
// and nothing would bring a minimised one back without a taskbar).
#include "testing/started_programs.h"
#include "testing/test_instance.h"
#include "testing/x_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(NotecardFrame, HasTheCaptionAloneEvenWhenMadeTopmostAfterAHiddenStart) {
    if (!ntsys::testing::have_x_tools())
        GTEST_SKIP() << "needs Xvfb, xprop and xwininfo (x11-utils)";
    ntsys::testing::XServer server;
    ASSERT_TRUE(server.running());
    ntsys::testing::show_windows_on(server);
    ::setenv("NTSYS_COMMAND_LINE", NOTECARD_PROGRAM " Time to go home!", 1);
    ::setenv("NTSYS_SHOW_WINDOW", "0", 1);
    ntsys::testing::SpawnedProgram notecard({NOTECARD_PROGRAM, "Time", "to", "go", "home!"});
    unsigned long window =
        ntsys::testing::wait_for_window(server.display(), "Generic Message", std::chrono::seconds(30));
    ASSERT_NE(window, 0u) << "no window appeared; Notecard's exit code (-1 while it runs): "
                          << notecard.exit_code_within(std::chrono::milliseconds(0))
                          << "; the display's windows:\n"
                          << ntsys::testing::run_program("/usr/bin/xwininfo",
                                                         {"-display", server.display(), "-root", "-tree"})
                                 .output;
    const ntsys::testing::MotifHints& expected = ntsys::testing::caption_only_frame;
    EXPECT_EQ(describe(motif_hints_until(server.display(), window, expected)), describe(expected));
}

} // namespace
