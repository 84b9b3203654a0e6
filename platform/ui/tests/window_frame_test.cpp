// The frames windows ask for, as a window manager on a real X server reads them from the Motif hints:
// the caption alone, the caption with its close box, a dialog box's caption with its system menu;
// and a message box shown by a program asks for the dialog box's.
#include "testing/started_programs.h"
#include "testing/test_instance.h"
#include "testing/x_server.h"
#include "ui/tests/window_test_support.h"

#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>

#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

// Fontconfig, and the message bus library the toolkit's X platform loads, keep a few bytes for good.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using ntsys::testing::describe;
using ntsys::testing::MotifHints;
using ntsys::ui::WindowFrame;

using ntsys::testing::caption_and_close_frame;
using ntsys::testing::caption_only_frame;
using ntsys::testing::dialog_box_frame;

class WindowFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ntsys::testing::have_x_tools())
            GTEST_SKIP() << "needs Xvfb, xprop and xwininfo (x11-utils)";
        ASSERT_TRUE(m_server.running());
        ntsys::testing::show_windows_on(m_server);
    }

    // The window's hints once they are the expected ones, else the last seen at the deadline.
    MotifHints hints_of(QWidget& window, const MotifHints& expected) {
        auto current = [&window]() -> unsigned long {
            QCoreApplication::processEvents();
            return window.windowHandle() != nullptr ? window.windowHandle()->winId() : 0;
        };
        return ntsys::testing::motif_hints_until(m_server.display(), current, expected);
    }

    ntsys::testing::XServer m_server; // The display the windows are shown on.
};

TEST_F(WindowFrames, EachFrameTellsTheWindowManagerItsButtonsAndKeepsThemWhenMadeTopmost) {
    ui_test::TestApplication application;
    const std::pair<WindowFrame, MotifHints> cases[] = {
        {WindowFrame::CaptionOnly, caption_only_frame},
        {WindowFrame::CaptionAndClose, caption_and_close_frame},
        {WindowFrame::DialogBox, dialog_box_frame}};
    for (const auto& [frame, expected] : cases) {
        SCOPED_TRACE(describe(expected));
        QWidget window;
        window.setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        window.resize(200, 100);
        ntsys::ui::set_window_frame(&window, frame);
        window.show();
        EXPECT_EQ(describe(hints_of(window, expected)), describe(expected));
        // Making it topmost makes the native window again; the frame stays the one asked for.
        SetWindowPos(ntsys::ui::hwnd_of(&window), HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
        EXPECT_EQ(describe(hints_of(window, expected)), describe(expected));
    }
}

TEST_F(WindowFrames, AMessageBoxHasItsCaptionSystemMenuAndCloseBoxOnly) {
    ::unsetenv("NTSYS_MSGBOX_LOG");
    ntsys::testing::SpawnedProgram probe({UI_PROBE, "box", "Shown on the display", "A box's frame", "0"});
    unsigned long box = ntsys::testing::wait_for_window(m_server.display(), "A box's frame");
    ASSERT_NE(box, 0u) << "no box appeared";
    EXPECT_EQ(describe(motif_hints_until(m_server.display(), box, dialog_box_frame)),
              describe(dialog_box_frame));
}

// The server does not start again when its last client leaves (which would drop a client connecting
// at that moment): what one client left on the root window is there for the next.
TEST(XServerOfATest, ServesOnWhenItsLastClientLeaves) {
    if (!ntsys::testing::have_x_tools())
        GTEST_SKIP() << "needs Xvfb, xprop and xwininfo (x11-utils)";
    ntsys::testing::XServer server;
    ASSERT_TRUE(server.running());
    auto xprop = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-display", server.display(), "-root"});
        return ntsys::testing::run_program("/usr/bin/xprop", arguments);
    };
    ASSERT_EQ(xprop({"-f", "_NTSYS_KEPT", "8s", "-set", "_NTSYS_KEPT", "kept"}).exit_code, 0);
    ntsys::testing::ProgramResult read = xprop({"_NTSYS_KEPT"});
    EXPECT_NE(read.output.find("\"kept\""), std::string::npos) << read.output << read.errors;
}

// A test that dies takes its X server with it, so a crashed run leaves no server behind.
TEST(XServerOfATest, EndsWhenTheTestDies) {
    if (!ntsys::testing::have_x_tools())
        GTEST_SKIP() << "needs Xvfb, xprop and xwininfo (x11-utils)";
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    pid_t test = ::fork();
    if (test == 0) {
        ntsys::testing::XServer server;
        pid_t pid = server.pid();
        (void)!::write(ends[1], &pid, sizeof pid);
        ::_exit(0); // No destructor runs, as in a crash.
    }
    ::close(ends[1]);
    pid_t server = 0;
    ASSERT_EQ(::read(ends[0], &server, sizeof server), ssize_t(sizeof server));
    ::close(ends[0]);
    ::waitpid(test, nullptr, 0);
    ASSERT_GT(server, 0);
    auto gone = [server] {
        std::string state = ntsys::testing::read_text_file("/proc/" + std::to_string(server) + "/stat");
        size_t after_name = state.rfind(')');
        return state.empty() || (after_name != std::string::npos && state.compare(after_name, 3, ") Z") == 0);
    };
    EXPECT_TRUE(ntsys::testing::wait_until(gone, std::chrono::seconds(5))) << "Xvfb " << server << " runs on";
}

} // namespace
