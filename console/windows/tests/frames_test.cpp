// Helmdesk's dialog and boxes on a real X server of the test's own, as a window manager sees them:
// Select NT Computer has the caption and close box only, and both boxes of one failed custom send are
// owned by the main window, so that both open over it.
#include "frmNTComputers.h"
#include "window_fixture.h"

#include "testing/x_server.h"

#include <ntsys/qtui.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using namespace helmdesk;
using namespace helmdesk::testing;
using ntsys::testing::MotifHints;

int g_argc = 1;
char g_program[] = "helmdesk_frame_tests";
char* g_argv[] = {g_program, nullptr};

// The X window that carries a widget now (the toolkit may have made it again since it was shown).
unsigned long native_of(QWidget& widget) {
    return widget.windowHandle() != nullptr ? widget.windowHandle()->winId() : 0;
}

class HelmdeskOnX : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ntsys::testing::have_x_tools())
            GTEST_SKIP() << "needs Xvfb, xprop and xwininfo (x11-utils)";
        m_server = std::make_unique<ntsys::testing::XServer>();
        ASSERT_TRUE(m_server->running());
        ntsys::testing::show_windows_on(*m_server);
        ::unsetenv("NTSYS_MSGBOX_LOG"); // Real boxes, on the display.
        m_instance = std::make_unique<ntsys::testing::TestInstance>();
        ASSERT_TRUE(m_instance->running());
        ASSERT_TRUE(create_service(TestService("Alpha", "alpha Service")));
        m_application = std::make_unique<QApplication>(g_argc, g_argv);
    }

    // The window's hints once they are the expected ones, else the last seen at the deadline.
    MotifHints hints_of(QWidget& window, const MotifHints& expected) {
        auto current = [&window] {
            QCoreApplication::processEvents();
            return native_of(window);
        };
        return ntsys::testing::motif_hints_until(m_server->display(), current, expected);
    }

    std::unique_ptr<ntsys::testing::XServer> m_server;        // The display.
    std::unique_ptr<ntsys::testing::TestInstance> m_instance; // The daemon with the test service.
    std::unique_ptr<QApplication> m_application;              // On the display, made after it.
};

TEST_F(HelmdeskOnX, SelectNTComputerHasItsCaptionAndCloseBoxOnly) {
    frmHelmdesk window;
    window.show();
    frmNTComputers dialog(window, window);
    dialog.show();
    const MotifHints& expected = ntsys::testing::caption_and_close_frame;
    EXPECT_EQ(describe(hints_of(dialog, expected)), describe(expected));
}

// What a box showed and who owned it, seen while it was open.
struct SeenBox {
    QString text;
    QWidget* parent = nullptr;
    unsigned long transient_for = 0; // WM_TRANSIENT_FOR: the window the window manager keeps it over.
    QPoint centre;
};

TEST_F(HelmdeskOnX, BothBoxesOfAFailedCustomSendAreOwnedByTheMainWindow) {
    frmHelmdesk window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    select_service(window, "Alpha");
    window.findChild<QLineEdit*>("txtCustMsg")->setText("129");

    std::vector<SeenBox> seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        std::vector<unsigned long> owner;
        ntsys::testing::wait_until(
            [&] {
                owner =
                    ntsys::testing::window_property(m_server->display(), native_of(*box), "WM_TRANSIENT_FOR");
                return !owner.empty();
            },
            std::chrono::seconds(5));
        seen.push_back(
            {box->text(), box->parentWidget(), owner.empty() ? 0 : owner[0], box->frameGeometry().center()});
        box->accept();
    });
    watch.start(20);
    window.findChild<QPushButton*>("cmdCustomMsg")->click(); // Returns once both boxes are closed.
    watch.stop();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].text.startsWith("Failed: Error 1062, ")) << seen[0].text.toStdString();
    EXPECT_EQ(seen[1].text, QString("Failed to successfully send custom message #129"));
    for (const SeenBox& box : seen) {
        SCOPED_TRACE(box.text.toStdString());
        EXPECT_EQ(box.parent, &window);
        EXPECT_EQ(box.transient_for, native_of(window));
        // The toolkit centres a box over its owner allowing for a frame that no window manager drew
        // here; the screen's centre, where a box without an owner goes, is far from the window's.
        QPoint off = box.centre - window.frameGeometry().center();
        EXPECT_LE(off.manhattanLength(), 60)
            << "off the main window's centre by " << off.x() << ", " << off.y();
    }
}

} // namespace
