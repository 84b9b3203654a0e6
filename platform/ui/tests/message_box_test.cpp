#include "testing/msgbox_log.h"
#include "testing/test_instance.h"
#include "ui/tests/window_test_support.h"

#include <ntsys/ui.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

// Fontconfig loses a few bytes of its parsed configuration when the first font is loaded; with the
// application made on demand no stale pointer hides them from the leak checker. They are fontconfig's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using ntsys::testing::read_msgbox_log;

struct BoxCase {
    std::string text;
    std::string title;
    UINT style;
};

// Texts that a line-based or quoting log would mangle: CR LF, quotes, backslashes, tabs, UTF-8.
TEST(MessageBoxLog, RecordsEveryBoxExactlyAndAnswersOk) {
    ui_test::SeamFile log("NTSYS_MSGBOX_LOG");
    const std::vector<BoxCase> boxes = {
        {"Error Number: 1\r\nError Description: STARTED\r\n", "Pendulum2", MB_SERVICE_NOTIFICATION},
        {"say \"hi\" C:\\path\\ \ttab {\"json\":1}", "Kestrel", MB_SERVICE_NOTIFICATION_NT3X},
        {"Grüße – ünïcödé \x01 end", "Tïtle", MB_OK | MB_ICONEXCLAMATION},
        {"", "", MB_OK},
    };
    for (const auto& box : boxes)
        EXPECT_EQ(MessageBoxA(nullptr, box.text.c_str(), box.title.c_str(), box.style), IDOK);

    auto records = read_msgbox_log(log.path());
    ASSERT_EQ(records.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE("box " + std::to_string(i));
        EXPECT_FALSE(records[i].malformed) << records[i].text;
        EXPECT_EQ(records[i].text, boxes[i].text);
        EXPECT_EQ(records[i].title, boxes[i].title);
        EXPECT_EQ(records[i].style, boxes[i].style);
        EXPECT_EQ(records[i].pid, ::getpid());
    }
}

TEST(MessageBoxLog, NullTitleIsTheProgramsNameAndNullTextIsEmpty) {
    ui_test::SeamFile log("NTSYS_MSGBOX_LOG");
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
    auto records = read_msgbox_log(log.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].title, "ui_tests");
    EXPECT_EQ(records[0].text, "");
}

// Boxes of child processes land in the same file, and a line that does not parse is not skipped.
TEST(MessageBoxLog, ChildProcessesShareTheLogAndBadLinesShow) {
    ui_test::SeamFile log("NTSYS_MSGBOX_LOG");
    auto probe = ntsys::testing::program_path("ntsys_ui_probe");
    auto result = ntsys::testing::run_program(probe, {"box", "from the child", "Child", "0x40"});
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.output, "1\n");
    std::ofstream(log.path(), std::ios::app) << "{\"title\":\"cut off\n";

    auto records = read_msgbox_log(log.path());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "from the child");
    EXPECT_EQ(records[0].title, "Child");
    EXPECT_EQ(records[0].style, MB_ICONASTERISK);
    EXPECT_NE(records[0].pid, ::getpid());
    EXPECT_TRUE(records[1].malformed);
}

TEST(MessageBoxFallback, WithoutADisplayTheTextGoesToStandardError) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NTSYS_MSGBOX_LOG"})
        ::unsetenv(variable);
    auto probe = ntsys::testing::program_path("ntsys_ui_probe");
    auto result = ntsys::testing::run_program(
        probe, {"box", "Could not OPEN the SCM\r\nAccess is denied.", "Kestrel", "0"});
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.output, "1\n");
    EXPECT_NE(result.errors.find("Kestrel"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("Could not OPEN the SCM\r\nAccess is denied."), std::string::npos)
        << result.errors;
}

// What a shown box looked like when the watcher found it and pressed its one button.
struct BoxSeen {
    bool found = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool topmost = false;
    QWidget* owner = nullptr;
};

QMessageBox* visible_box() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
            return box;
    }
    return nullptr;
}

// Polls the application's thread for the box and presses OK; after the deadline it closes every
// window, so a box that is never found fails the test instead of hanging it.
void press_ok_when_shown(BoxSeen& seen, std::chrono::steady_clock::time_point deadline) {
    QMessageBox* box = visible_box();
    if (box != nullptr) {
        seen = {true,
                box->windowTitle(),
                box->text(),
                box->icon(),
                static_cast<int>(box->buttons().size()),
                box->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
                box->parentWidget()};
        box->buttons().front()->click();
    } else if (std::chrono::steady_clock::now() > deadline) {
        QApplication::closeAllWindows();
    } else {
        QTimer::singleShot(20, [&seen, deadline] { press_ok_when_shown(seen, deadline); });
    }
}

void watch_for_box(BoxSeen& seen) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QTimer::singleShot(0, [&seen, deadline] { press_ok_when_shown(seen, deadline); });
}

// A program without an application gets one on demand, and the box is really shown.
TEST(MessageBoxShown, MakesTheApplicationOnDemandAndShowsOneOkButton) {
    ::unsetenv("NTSYS_MSGBOX_LOG");
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    BoxSeen seen;
    std::jthread watcher([&seen] {
        bool started = ntsys::testing::wait_until(
            [] { return QCoreApplication::instance() != nullptr && !QCoreApplication::startingUp(); },
            std::chrono::seconds(10));
        if (started)
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&seen] { watch_for_box(seen); });
    });
    int answer = MessageBoxA(nullptr, "Line one\r\n<b>not bold</b>", "On demand", MB_ICONINFORMATION);
    watcher.join();
    EXPECT_EQ(answer, IDOK);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title, "On demand");
    EXPECT_EQ(seen.text, "Line one\n<b>not bold</b>");
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_FALSE(seen.topmost);
    EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr)
        << "the application is kept";
}

TEST(MessageBoxShown, ServiceNotificationIsTopmostOverItsOwner) {
    ::unsetenv("NTSYS_MSGBOX_LOG");
    ui_test::TestApplication application;
    QWidget owner;
    owner.show();
    for (UINT style :
         {MB_SERVICE_NOTIFICATION | MB_ICONEXCLAMATION, MB_SERVICE_NOTIFICATION_NT3X | MB_ICONHAND}) {
        BoxSeen seen;
        watch_for_box(seen);
        EXPECT_EQ(MessageBoxA(ntsys::ui::hwnd_of(&owner), "text", "title", style), IDOK);
        ASSERT_TRUE(seen.found) << std::hex << style;
        EXPECT_TRUE(seen.topmost) << std::hex << style;
        EXPECT_EQ(seen.owner, &owner);
        EXPECT_EQ(seen.icon,
                  (style & MB_ICONMASK) == MB_ICONHAND ? QMessageBox::Critical : QMessageBox::Warning);
    }
}

} // namespace
