// The action popup, DoMsg and the wait window against a real daemon, on a scaled clock.
#include "frmPopup.h"
#include "window_fixture.h"

#include "testing/qt_test.h"
#include "testing/test_instance.h"

#include <ntsys/qtui.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

using namespace helmdesk;
using namespace helmdesk::testing;

namespace {

struct Buttons {
    bool start, stop, pause, cont;
};

// Looks the buttons up by object name, so the names set in the popup are part of what these tests
// rely on.
Buttons buttons_of(QWidget* popup) {
    auto on = [&](const char* name) { return popup->findChild<QPushButton*>(name)->isEnabled(); };
    return {on("cmdStart"), on("cmdStop"), on("cmdPause"), on("cmdContinue")};
}

// Runs the check on the popup that the action opens, then presses one of its buttons.
bool with_popup(const std::function<void()>& open, const std::function<void(QWidget*)>& check,
                const char* button = "cmdExit") {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* popup = QApplication::activeModalWidget();
        if (!popup || popup->objectName() != "frmPopup")
            return;
        seen = true;
        check(popup);
        popup->findChild<QPushButton*>(button)->click();
    });
    open();
    return seen;
}

bool right_click_with_popup(frmHelmdesk& window, const std::function<void(QWidget*)>& check,
                            const char* button = "cmdExit") {
    return with_popup(
        [&] { QTest::mousePress(list_of(window)->viewport(), Qt::RightButton, {}, QPoint(30, 30)); }, check,
        button);
}

} // namespace

class ActionsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init() { reset_box_log(*m_instance); }
    void popupButtonsFollowStateAndStartType_data();
    void popupButtonsFollowStateAndStartType();
    void rightClickOpensThePopupBesideThePointer();
    void popupNearTheCornerStaysOnTheScreen();
    void keysOpenThePopupBesideTheSelectedService_data();
    void keysOpenThePopupBesideTheSelectedService();
    void leftClickNeverOpensThePopup();
    void startEndsTheWaitAtTheFirstQuery();
    void ignoredStopWaitsTheFullThirtySeconds();
    void closingDuringAWaitClosesTheWaitWindow();
    void secondRequestTakesOverTheRunningWait();
    void cleanupTestCase() { m_instance.reset(); }

  private:
    // Records what the wait window shows after each tick of the main window's timer.
    void watch_ticks(frmHelmdesk& window);

    std::unique_ptr<ntsys::testing::TestInstance> m_instance;
    QStringList m_ticks; // "29", "28", ... or "closed", one per tick.
};

// Only Stubborn is started here. The other two stay stopped, so that a start request has a change
// of state to wait for.
void ActionsTest::initTestCase() {
    m_instance = std::make_unique<ntsys::testing::TestInstance>();
    QVERIFY2(m_instance->running(), "the test daemon did not start");
    QVERIFY(create_service(TestService("Starter", "Starter Service")));
    QVERIFY(create_service(TestService("Stubborn", "Stubborn Service").in_mode("ignorestop")));
    QVERIFY(start_and_wait_running("Stubborn"));
    QVERIFY(create_service(TestService("Latecomer", "Latecomer Service")));
}

void ActionsTest::watch_ticks(frmHelmdesk& window) {
    m_ticks.clear();
    auto* timer = window.findChild<QTimer*>("timerController");
    // Qt calls slots in the order they were connected, so this one sees the result of any slot the
    // window connected earlier to the same timer. With the window as context the connection ends
    // when the window is destroyed.
    connect(timer, &QTimer::timeout, &window, [this, &window] {
        auto* wait = window.findChild<QWidget*>("frmWait");
        // A missing wait window and a hidden one both count as closed, so the record does not
        // depend on whether the window is deleted or only hidden.
        bool open = wait && wait->isVisible();
        m_ticks << (open ? wait->findChild<QLabel*>("lblSeconds")->text() : QString("closed"));
    });
}

void ActionsTest::popupButtonsFollowStateAndStartType_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("accepted");
    QTest::addColumn<int>("start_type");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("enabled"); // Letters of the enabled actions: Start sTop Pause Continue.
    // This row is a running service that accepts both stop and pause, and still no action is
    // enabled: the start type decides first. Only automatic (2) and manual (3) services get any
    // action.
    QTest::newRow("boot") << 4 << 3 << 0 << "Boot Start"
                          << "";
    QTest::newRow("system") << 1 << 3 << 1 << "System Start"
                            << "";
    QTest::newRow("disabled") << 1 << 0 << 4 << "Disabled"
                              << "";
    QTest::newRow("unknown start type") << 1 << 0 << 9 << "Unknown"
                                        << "";
    QTest::newRow("stopped manual") << 1 << 0 << 3 << "Manual Start"
                                    << "S";
    QTest::newRow("stopped automatic") << 1 << 0 << 2 << "Automatic Start"
                                       << "S";
    // Bit 1 of the accepted controls enables Stop and bit 2 enables Pause, so the next three rows,
    // with 1, 2 and 3, expect T, P and both.
    QTest::newRow("running, stop only") << 4 << 1 << 3 << "Manual Start"
                                        << "T";
    QTest::newRow("running, pause only") << 4 << 2 << 2 << "Automatic Start"
                                         << "P";
    QTest::newRow("running, both") << 4 << 3 << 3 << "Manual Start"
                                   << "TP";
    // The accepted bits are 0 here, yet Stop and Continue are expected: for a paused service the
    // state alone decides.
    QTest::newRow("paused") << 7 << 0 << 3 << "Manual Start"
                            << "TC";
    // The pending rows carry accepted bits 3 to show that these bits enable nothing while the
    // service is between two states.
    QTest::newRow("start pending") << 2 << 3 << 3 << "Manual Start"
                                   << "";
    QTest::newRow("stop pending") << 3 << 3 << 3 << "Manual Start"
                                  << "";
    QTest::newRow("continue pending") << 5 << 3 << 2 << "Automatic Start"
                                      << "";
    QTest::newRow("pause pending") << 6 << 3 << 2 << "Automatic Start"
                                   << "";
    QTest::newRow("state out of range") << 0 << 3 << 3 << "Manual Start"
                                        << "";
}

void ActionsTest::popupButtonsFollowStateAndStartType() {
    QFETCH(int, state);
    QFETCH(int, accepted);
    QFETCH(int, start_type);
    QFETCH(QString, label);
    QFETCH(QString, enabled);
    // No owner is needed, because the popup is never shown and no action button is pressed; the
    // status call alone sets the label and buttons.
    frmPopup popup(nullptr);
    popup.ServiceStatus(state, accepted, start_type);
    QCOMPARE(popup.findChild<QLabel*>("lblStartType")->text(), label);
    Buttons on = buttons_of(&popup);
    QCOMPARE(on.start, enabled.contains('S'));
    QCOMPARE(on.stop, enabled.contains('T'));
    QCOMPARE(on.pause, enabled.contains('P'));
    QCOMPARE(on.cont, enabled.contains('C'));
    QVERIFY(popup.findChild<QPushButton*>("cmdExit")->isEnabled());
}

void ActionsTest::rightClickOpensThePopupBesideThePointer() {
    auto window = open_main_window();
    select_service(*window, "Starter");
    QCursor::setPos(400, 300);
    // Reads the position back instead of relying on 400, 300, so the expected place follows from
    // where the pointer really is.
    QPoint pointer = QCursor::pos();
    QRect placed;
    QString label;
    Buttons on{};
    bool seen = right_click_with_popup(*window, [&](QWidget* popup) {
        placed = popup->frameGeometry();
        label = popup->findChild<QLabel*>("lblStartType")->text();
        on = buttons_of(popup);
        save_picture(popup, "helmdesk-popup");
    });
    QVERIFY2(seen, "no popup opened");
    QCOMPARE(label, QString("Manual Start"));
    QVERIFY(on.start && !on.stop && !on.pause && !on.cont);
    // The popup's left edge belongs 600 twips right of the pointer, and its middle level with it.
    // At 15 twips per pixel, a pointer at 400, 300 and a popup 100 pixels high give left 6600
    // twips (440 pixels) and top 4500 - 750 = 3750 twips (250 pixels). The checks below allow one
    // pixel for rounding.
    int left = ntsys::ui::pixels_to_twips_x(pointer.x()) + 600;
    int top = ntsys::ui::pixels_to_twips_y(pointer.y()) - ntsys::ui::pixels_to_twips_y(placed.height()) / 2;
    QVERIFY2(std::abs(placed.left() - ntsys::ui::twips_to_pixels_x(left)) <= 1,
             qPrintable(QString::number(placed.left())));
    QVERIFY2(std::abs(placed.top() - ntsys::ui::twips_to_pixels_y(top)) <= 1,
             qPrintable(QString::number(placed.top())));
    QVERIFY2(list_of(*window)->currentItem() == item_of(*window, "Starter"),
             "the right button moved the selection");
}

// Near the screen's corner the popup moves inwards, as little as keeps it whole with its Exit button.
void ActionsTest::popupNearTheCornerStaysOnTheScreen() {
    auto window = open_main_window();
    select_service(*window, "Starter");
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCursor::setPos(area.bottomRight() - QPoint(1, 1));
    QRect placed, exit;
    bool seen = right_click_with_popup(*window, [&](QWidget* popup) {
        placed = popup->frameGeometry();
        QWidget* button = popup->findChild<QPushButton*>("cmdExit");
        exit = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    });
    QVERIFY2(seen, "no popup opened");
    QVERIFY2(area.contains(placed) && area.contains(exit), qPrintable(QString("popup %1,%2 %3x%4 on %5x%6")
                                                                          .arg(placed.x())
                                                                          .arg(placed.y())
                                                                          .arg(placed.width())
                                                                          .arg(placed.height())
                                                                          .arg(area.width())
                                                                          .arg(area.height())));
    // Moved the least: against the right and bottom edges.
    QVERIFY2(std::abs(placed.right() - area.right()) <= 1 && std::abs(placed.bottom() - area.bottom()) <= 1,
             qPrintable(QString("popup ends at %1,%2").arg(placed.right()).arg(placed.bottom())));
}

void ActionsTest::keysOpenThePopupBesideTheSelectedService_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("shift f10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

// As in any list, the keyboard opens the popup too: on the selected service, beside its row.
void ActionsTest::keysOpenThePopupBesideTheSelectedService() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    auto window = open_main_window();
    select_service(*window, "Latecomer");
    QTreeWidget* list = list_of(*window);
    list->setFocus();
    QRect row = list->visualItemRect(item_of(*window, "Latecomer"));
    row.moveTopLeft(list->viewport()->mapToGlobal(row.topLeft()));
    QString label;
    Buttons on{};
    QRect placed;
    bool seen = with_popup([&] { QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers)); },
                           [&](QWidget* popup) {
                               label = popup->findChild<QLabel*>("lblStartType")->text();
                               on = buttons_of(popup);
                               placed = popup->frameGeometry();
                           });
    QVERIFY2(seen, "no popup opened");
    QCOMPARE(label, QString("Manual Start"));
    QVERIFY(on.start && !on.stop && !on.pause && !on.cont);
    QVERIFY2(placed.top() < row.center().y() && placed.bottom() > row.center().y() &&
                 placed.left() > row.left(),
             "the popup is not beside the selected row");
    QCOMPARE(list->currentItem(), item_of(*window, "Latecomer"));
    // Other keys leave the list to itself.
    bool opened = with_popup([&] { QTest::keyClick(list, Qt::Key_F10); }, [](QWidget*) {});
    QVERIFY(!opened);
}

void ActionsTest::leftClickNeverOpensThePopup() {
    auto window = open_main_window();
    bool opened = false;
    // If a popup did open, its modal loop would hold up the click below; this timer would then
    // close it from inside, so the test fails instead of hanging.
    QTimer::singleShot(0, [&] {
        if (QWidget* popup = QApplication::activeModalWidget()) {
            opened = true;
            popup->close();
        }
    });
    QTreeWidget* list = list_of(*window);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(30, 10));
    // Gives the queued timer a chance to run when no modal loop has done so, before the flag is
    // read.
    QTest::qWait(20);
    QVERIFY(!opened);
}

void ActionsTest::startEndsTheWaitAtTheFirstQuery() {
    auto window = open_main_window();
    select_service(*window, "Starter");
    watch_ticks(*window);
    QVERIFY2(right_click_with_popup(
                 *window, [](QWidget*) {}, "cmdStart"),
             "no popup opened");
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    auto* wait = window->findChild<QWidget*>("frmWait");
    QVERIFY2(wait && wait->isVisible(), "no wait window");
    QCOMPARE(wait->findChild<QLabel*>("lblSeconds")->text(), QString("30"));
    // The wait window's constructor does not ask for this flag; it is expected from the
    // HWND_TOPMOST call in Load.
    QVERIFY(wait->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The self-sizing caption stays inside the fixed window, whatever face it got.
    QVERIFY(wait->rect().contains(wait->findChild<QLabel*>("Label1")->geometry()));
    save_picture(wait, "helmdesk-wait");
    QTRY_COMPARE_WITH_TIMEOUT(m_ticks.size(), 5, 20000);
    // Four ticks count down and the fifth closes the window, since the service's state is queried
    // only at every fifth tick. A start that finishes sooner still shows 26 first.
    QCOMPARE(m_ticks, (QStringList{"29", "28", "27", "26", "closed"}));
    QVERIFY(!window->findChild<QTimer*>("timerController")->isActive());
    QCOMPARE(item_of(*window, "Starter")->text(2), QString("Running"));
}

void ActionsTest::ignoredStopWaitsTheFullThirtySeconds() {
    auto window = open_main_window();
    select_service(*window, "Stubborn");
    watch_ticks(*window);
    window->DoMsg(1);
    // Thirty ticks make entries 0 to 29: entry 0 is "29", entry 28 is "1", and the last one finds
    // the window closed.
    QTRY_COMPARE_WITH_TIMEOUT(m_ticks.size(), 30, 30000);
    QCOMPARE(m_ticks.first(), QString("29"));
    QCOMPARE(m_ticks.at(28), QString("1"));
    QCOMPARE(m_ticks.last(), QString("closed"));
    QVERIFY(!window->findChild<QTimer*>("timerController")->isActive());
    QCOMPARE(item_of(*window, "Stubborn")->text(2), QString("Running"));
    // Running out of time is not reported as an error: the list still shows the service running,
    // and no message box appears.
    QVERIFY(shown_boxes(*m_instance).empty());
}

void ActionsTest::closingDuringAWaitClosesTheWaitWindow() {
    auto window = open_main_window();
    select_service(*window, "Stubborn");
    window->DoMsg(1);
    // QPointer turns null when the widget is destroyed, so the check after closing holds whether
    // the wait window is deleted or just hidden.
    QPointer<QWidget> wait = window->findChild<QWidget*>("frmWait");
    QVERIFY(wait && wait->isVisible());
    window->close();
    QVERIFY(!window->isVisible());
    QTRY_VERIFY(!wait || !wait->isVisible());
    QVERIFY(!window->findChild<QTimer*>("timerController")->isActive());
    // The program ends when its last window closes: none may be left open.
    QVERIFY(QApplication::quitOnLastWindowClosed() && window->testAttribute(Qt::WA_QuitOnClose));
    for (QWidget* top : QApplication::topLevelWidgets())
        QVERIFY2(!top->isVisible(), qPrintable(top->objectName() + " is still open"));
}

// A request during a wait watches its own service and target from then on, in the wait window
// already open and with the rest of the first request's thirty seconds.
void ActionsTest::secondRequestTakesOverTheRunningWait() {
    auto window = open_main_window();
    select_service(*window, "Stubborn");
    watch_ticks(*window);
    window->DoMsg(1); // Stubborn ignores it: alone, this wait would last the full thirty seconds.
    QTRY_COMPARE_WITH_TIMEOUT(m_ticks.size(), 2, 5000);
    QWidget* wait = window->findChild<QWidget*>("frmWait");
    select_service(*window, "Latecomer");
    window->DoMsg(9);
    // Comparing with the pointer taken before the second request shows both that there is just one
    // wait window and that it is the same one.
    QCOMPARE(window->findChildren<QWidget*>("frmWait"), QList<QWidget*>{wait});
    QTRY_COMPARE_WITH_TIMEOUT(m_ticks.last(), QString("closed"), 30000);
    QCOMPARE(m_ticks.mid(0, 3), (QStringList{"29", "28", "27"})); // The count went on.
    // It ended at a query that found Latecomer running, before the thirty seconds were up.
    QVERIFY2(m_ticks.size() % 5 == 0 && m_ticks.size() < 30, qPrintable(m_ticks.join(' ')));
    QCOMPARE(item_of(*window, "Latecomer")->text(2), QString("Running"));
    QCOMPARE(item_of(*window, "Stubborn")->text(2), QString("Running"));
    QVERIFY(shown_boxes(*m_instance).empty());
}

NTSYS_QT_TEST(ActionsTest)

#include "actions_test.moc"
