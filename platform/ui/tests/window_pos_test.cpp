#include "testing/case_names.h"
#include "testing/test_instance.h"
#include "ui/tests/window_test_support.h"

#include <ntsys/kernel.h>
#include <ntsys/ui.h>

#include <gtest/gtest.h>

#include <QCursor>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

namespace {

TEST(WindowHandles, MapWidgetsBothWaysAndForgetDestroyedOnes) {
    ui_test::TestApplication application;
    QWidget first;
    auto second = std::make_unique<QWidget>();
    HWND handle = ntsys::ui::hwnd_of(&first);
    HWND other = ntsys::ui::hwnd_of(second.get());
    EXPECT_EQ(ntsys::ui::hwnd_of(&first), handle) << "a widget keeps its handle";
    EXPECT_NE(handle, other);
    for (HWND special : {HWND_TOP, HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST})
        EXPECT_NE(handle, special);
    EXPECT_EQ(ntsys::ui::widget_of(handle), &first);
    EXPECT_EQ(ntsys::ui::widget_of(other), second.get());
    // Destroying the widget emits destroyed, which erases its table entry, so the old number finds
    // nothing.
    second.reset();
    EXPECT_EQ(ntsys::ui::widget_of(other), nullptr);
    EXPECT_EQ(ntsys::ui::hwnd_of(nullptr), nullptr);
    EXPECT_EQ(ntsys::ui::widget_of(nullptr), nullptr);
}

// The placement a window asks for before it is shown: topmost, shown, and left where it was.
TEST(SetWindowPos, TopmostShowKeepsPlaceAndSize) {
    ui_test::TestApplication application;
    QWidget window;
    window.setGeometry(100, 80, 300, 120);
    HWND handle = ntsys::ui::hwnd_of(&window);
    // The four zeros are ignored under SWP_NOSIZE and SWP_NOMOVE. The topmost flag is set before
    // the window is shown.
    ASSERT_TRUE(SetWindowPos(handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window.geometry(), QRect(100, 80, 300, 120));

    // SWP_SHOWWINDOW is absent: the window stays visible because set_topmost shows it again after
    // the flag change has hidden it.
    ASSERT_TRUE(SetWindowPos(handle, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.isVisible()) << "changing the z-order flag must not hide the window";

    // SWP_NOZORDER skips the z-order step, so HWND_TOPMOST has no effect here. Moving and sizing
    // still happen, before the hide.
    ASSERT_TRUE(SetWindowPos(handle, HWND_TOPMOST, 40, 50, 200, 90, SWP_NOZORDER | SWP_HIDEWINDOW));
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "SWP_NOZORDER keeps the z-order";
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(40, 50));
    EXPECT_EQ(window.frameGeometry().size(), QSize(200, 90));
}

TEST(SetWindowPos, UnknownHandleFails) {
    ui_test::TestApplication application;
    auto gone = std::make_unique<QWidget>();
    HWND stale = ntsys::ui::hwnd_of(gone.get());
    gone.reset();
    for (HWND handle : {HWND(nullptr), stale}) {
        SetLastError(0);
        EXPECT_FALSE(SetWindowPos(handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
}

TEST(GetCursorPos, ReadsThePointerInScreenPixels) {
    ui_test::TestApplication application;
    QCursor::setPos(123, 45);
    // Starts at -1 so that the expected values can only come from the call.
    POINT point{-1, -1};
    ASSERT_TRUE(GetCursorPos(&point));
    EXPECT_EQ(point.x, 123);
    EXPECT_EQ(point.y, 45);
    SetLastError(0);
    EXPECT_FALSE(GetCursorPos(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(GetCursorPos, WithoutADesktopThereIsNoPointer) {
    // No TestApplication is created here; with these variables gone, the calls are expected to
    // find no desktop.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        ::unsetenv(variable);
    POINT point{};
    SetLastError(0);
    EXPECT_FALSE(GetCursorPos(&point));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 0);
}

TEST(GetSystemMetrics, ScreenSizeOfThePrimaryScreen) {
    ui_test::TestApplication application;
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screen.width());
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), screen.height());
    EXPECT_GT(GetSystemMetrics(SM_CYCAPTION), 0);
    EXPECT_EQ(GetSystemMetrics(9999), 0);
}

} // namespace

namespace {

struct StartCase {
    const char* how;
    UINT show;
    const char* seen; // The starter's style, then whether the first and the second window are visible.
};

// GoogleTest finds this by argument-dependent lookup and names the case with it in failure
// messages, in place of raw bytes.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.how << " started with " << c.show;
}

class ShowAsStarted : public ::testing::TestWithParam<StartCase> {};

// Started by WinExec: a hidden start keeps the first window hidden unless it showed itself, and
// never touches later windows.
TEST_P(ShowAsStarted, FirstWindowTakesTheStartersStyle) {
    auto [how, show, seen] = GetParam();
    QTemporaryDir dir;
    std::string out = dir.filePath("seen").toStdString();
    std::string command =
        "\"" + ntsys::testing::program_path("ntsys_ui_probe") + "\" first " + how + " \"" + out + "\"";
    ASSERT_GT(WinExec(command.c_str(), show), 31u) << command;
    std::string line;
    // WinExec does not wait for the probe to finish, so the file is reopened until its first line
    // has text, for at most 20 seconds.
    bool written = ntsys::testing::wait_until(
        [&] {
            std::ifstream file(out);
            return std::getline(file, line) && !line.empty();
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(written) << "the probe wrote nothing";
    EXPECT_EQ(line, seen);
}

INSTANTIATE_TEST_SUITE_P(Table, ShowAsStarted,
                         ::testing::Values(StartCase{"plain", SW_HIDE, "0 0 1"},
                                           StartCase{"self", SW_HIDE, "0 1 1"},
                                           StartCase{"plain", SW_SHOWNORMAL, "1 1 1"}),
                         ntsys::testing::PrintedName());

} // namespace
