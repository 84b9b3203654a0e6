// The computer dialog and File > Select Computer against two real daemons: the local one and a
// second computer reached through the remote shell.
#include "window_fixture.h"

#include "testing/qt_test.h"
#include "testing/two_computers.h"

#include <ntsys/qtui.h>
#include <ntsys/registry.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <functional>

using namespace helmdesk;
using namespace helmdesk::testing;
using ntsys::testing::TwoComputers;

namespace {

// Null when no modal window is open or the active one is not a QDialog, so the caller has to check
// before using it.
QDialog* open_dialog() {
    return qobject_cast<QDialog*>(QApplication::activeModalWidget());
}

// Opens File > Select Computer and, once the dialog shows, runs the step on it.
bool with_dialog(frmHelmdesk& window, const std::function<void(QDialog*)>& step) {
    bool seen = false;
    // The zero timer fires inside the dialog's own event loop, so it must be queued before
    // trigger(), which returns once the dialog is closed. That also keeps seen and step alive
    // while the lambda refers to them.
    QTimer::singleShot(0, [&] {
        QDialog* dialog = open_dialog();
        // Another modal window leaves seen false, so the caller's QVERIFY on the result fails
        // instead of the step running on the wrong window.
        if (!dialog || dialog->objectName() != "frmNTComputers")
            return;
        // Set before the step runs: true means that the dialog came up, not that the step's checks
        // passed. A QVERIFY or QCOMPARE that fails inside the step records the failure and leaves
        // just the lambda.
        seen = true;
        step(dialog);
        // A step that leaves the dialog open must not hang the test.
        if (dialog->isVisible())
            dialog->done(QDialog::Rejected);
    });
    window.findChild<QAction*>("mnuFileSelectComputer")->trigger();
    return seen;
}

// Keeps the row order, so comparing the result with a QStringList checks the sorting as well as
// the contents.
QStringList entries_of(QDialog* dialog) {
    QStringList entries;
    auto* list = dialog->findChild<QListWidget*>("lstNTComputers");
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    return entries;
}

void choose(QDialog* dialog, const QString& entry) {
    auto* list = dialog->findChild<QListWidget*>("lstNTComputers");
    auto found = list->findItems(entry, Qt::MatchExactly);
    // An entry that is not listed leaves the selection as it was. The click goes to the viewport
    // because visualItemRect() is given in viewport coordinates.
    if (!found.isEmpty())
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
}

QString computer_label(frmHelmdesk& window) {
    return window.findChild<QLabel*>("lblComputerName")->text();
}

} // namespace

// The slots run in the order declared and share both computers, so services created by one test
// are still there for the next. Tests that map more computers delete those keys at their end, as
// others compare the complete list of entries.
class ComputersTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void dialogLooksAsDesigned();
    void enterRightAwayAcceptsTheLocalComputer();
    void remoteComputerIsListedAndItsServiceStarted();
    void cancelChangesNothing();
    void closeBoxActsOnTheLastAnswer();
    void namesNoComputerCanHaveAreNotListed();
    void othersAreSortedAndTypingSelects();
    void cleanupTestCase() { m_computers.reset(); }

  private:
    // Creates a test service on the second computer.
    bool create_remote(const std::string& name);

    std::unique_ptr<TwoComputers> m_computers;
};

void ComputersTest::initTestCase() {
    m_computers = std::make_unique<TwoComputers>();
    // HomeOnly and FarAway exist on one computer each, so finding one of them in a window's list
    // tells which computer it is showing.
    QVERIFY(create_service(TestService("HomeOnly", "Home Only Service")));
    QVERIFY(create_remote("FarAway"));
}

bool ComputersTest::create_remote(const std::string& name) {
    // create_service() takes no computer; NTSYS_ROOT decides which daemon it reaches. The local
    // root is copied first so that it can be put back.
    std::string local_root = m_computers->local().root();
    ::setenv("NTSYS_ROOT", m_computers->remote().root().c_str(), 1);
    // The result is kept rather than returned at once, because NTSYS_ROOT has to point home again
    // even when the creation fails. Otherwise later calls would go to the second computer.
    bool created = create_service(TestService(name, name + " Service"));
    ::setenv("NTSYS_ROOT", local_root.c_str(), 1);
    return created;
}

void ComputersTest::dialogLooksAsDesigned() {
    auto window = open_main_window();
    QStringList entries;
    bool checked = with_dialog(*window, [&](QDialog* dialog) {
        // Read before the checks: one that fails leaves the lambda early, and the comparison after
        // the dialog still needs the entries.
        entries = entries_of(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Select NT Computer"));
        Qt::WindowFlags flags = dialog->windowFlags();
        QVERIFY(flags.testFlag(Qt::Tool));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // At 15 twips to a pixel this is 340 x 180 pixels, the dialog's size without its frame.
        QCOMPARE(dialog->size(),
                 QSize(ntsys::ui::twips_to_pixels_x(5100), ntsys::ui::twips_to_pixels_y(2700)));
        QCOMPARE(dialog->findChild<QListWidget*>("lstNTComputers")->geometry(),
                 ntsys::ui::rect_from_twips(120, 120, 4845, 2010));
        auto* accept = dialog->findChild<QPushButton*>("cmdAccept");
        auto* cancel = dialog->findChild<QPushButton*>("cmdCancel");
        QCOMPARE(accept->text(), QString("&Accept"));
        QCOMPARE(cancel->text(), QString("Cancel"));
        QCOMPARE(accept->geometry(), ntsys::ui::rect_from_twips(1560, 2250, 1035, 345));
        QCOMPARE(cancel->geometry(), ntsys::ui::rect_from_twips(2700, 2250, 1035, 345));
        QVERIFY(accept->isDefault());
        // Centring halves the sizes, and an odd difference can cost a pixel across and one down,
        // hence the 2.
        QVERIFY((dialog->frameGeometry().center() - window->frameGeometry().center()).manhattanLength() <= 2);
        save_picture(dialog, "helmdesk-select-computer");
    });
    QVERIFY(checked);
    QCOMPARE(entries, (QStringList{"HOMEPC (Local)", "FARPC"}));
}

void ComputersTest::enterRightAwayAcceptsTheLocalComputer() {
    auto window = open_main_window();
    // Counted after the window has opened, so the comparison below covers the dialog alone:
    // accepting the local computer must start no remote shell.
    size_t shells = m_computers->shell_starts().size();
    QVERIFY(with_dialog(*window, [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Return); }));
    QCOMPARE(computer_label(*window), QString("(Local)"));
    QVERIFY(item_of(*window, "HomeOnly"));
    QCOMPARE(m_computers->shell_starts().size(), shells);
}

void ComputersTest::remoteComputerIsListedAndItsServiceStarted() {
    auto window = open_main_window();
    QVERIFY(with_dialog(*window, [](QDialog* dialog) {
        choose(dialog, "FARPC");
        dialog->findChild<QPushButton*>("cmdAccept")->click();
    }));
    QCOMPARE(computer_label(*window), QString("\\\\FARPC"));
    QVERIFY(item_of(*window, "FarAway"));
    // The remote list has to replace the local one, not be added to it.
    QVERIFY(!item_of(*window, "HomeOnly"));
    select_service(*window, "FarAway");
    window->DoMsg(9);
    // The state is polled for up to 20 seconds, since the start goes through the remote shell and
    // the service takes its own time to report.
    QTRY_COMPARE_WITH_TIMEOUT(item_of(*window, "FarAway")->text(2), QString("Running"), 20000);
    QVERIFY(shown_boxes(m_computers->local()).empty());
}

void ComputersTest::cancelChangesNothing() {
    auto window = open_main_window();
    QVERIFY(with_dialog(*window, [](QDialog* dialog) {
        choose(dialog, "FARPC");
        QTest::keyClick(dialog, Qt::Key_Escape);
    }));
    QCOMPARE(computer_label(*window), QString("(Local)"));
    // Created after the window filled its list, so it could appear through a refresh alone. The
    // second Cancel, this time by the button, must not cause one.
    QVERIFY(create_service(TestService("AfterCancel")));
    QVERIFY(with_dialog(*window, [](QDialog* dialog) {
        choose(dialog, "FARPC");
        dialog->findChild<QPushButton*>("cmdCancel")->click();
    }));
    QCOMPARE(computer_label(*window), QString("(Local)"));
    QVERIFY2(!item_of(*window, "AfterCancel"), "Cancel must not refresh the list");
}

// The window keeps the last answer, cancelled or not and which computer, between dialogs. Closing
// by the box leaves that answer untouched, so the three parts below build on each other and cannot
// be reordered.
void ComputersTest::closeBoxActsOnTheLastAnswer() {
    auto window = open_main_window();
    // At first: not cancelled, the local computer; the close box sets it again and refreshes.
    QVERIFY(create_service(TestService("BeforeClose")));
    QVERIFY(with_dialog(*window, [](QDialog* dialog) {
        // The selection must not count: FARPC is highlighted, yet the label stays at (Local)
        // because closing hands nothing over.
        choose(dialog, "FARPC");
        dialog->close();
    }));
    QCOMPARE(computer_label(*window), QString("(Local)"));
    QVERIFY(item_of(*window, "BeforeClose"));
    // After a Cancel the close box does nothing.
    QVERIFY(
        with_dialog(*window, [](QDialog* dialog) { dialog->findChild<QPushButton*>("cmdCancel")->click(); }));
    QVERIFY(create_service(TestService("AfterClose")));
    QVERIFY(with_dialog(*window, [](QDialog* dialog) { dialog->close(); }));
    QVERIFY(!item_of(*window, "AfterClose"));
    // After choosing the remote computer the close box keeps it and refreshes it.
    QVERIFY(with_dialog(*window, [](QDialog* dialog) {
        choose(dialog, "FARPC");
        dialog->findChild<QPushButton*>("cmdAccept")->click();
    }));
    // Added once the window already shows FARPC, so its presence at the end proves that the close
    // box refreshed the remote list.
    QVERIFY(create_remote("FarLater"));
    QVERIFY(with_dialog(*window, [](QDialog* dialog) {
        // The reverse of the first part: the local entry is highlighted, and FARPC is still the
        // computer kept.
        choose(dialog, "HOMEPC (Local)");
        dialog->close();
    }));
    QCOMPARE(computer_label(*window), QString("\\\\FARPC"));
    QVERIFY(item_of(*window, "FarLater"));
}

// Mapping keys that no computer can have as its name are never reached, so they are not offered.
void ComputersTest::namesNoComputerCanHaveAreNotListed() {
    // One name holds a space, the other starts with a dash, which a command line would take for an
    // option.
    const char* bad[] = {"Bad Name", "-oProxyCommand=x"};
    for (const char* name : bad)
        QVERIFY(TwoComputers::map_value(name, "Host", "127.0.0.1"));
    auto window = open_main_window();
    QStringList entries;
    QVERIFY(with_dialog(*window, [&](QDialog* dialog) { entries = entries_of(dialog); }));
    QCOMPARE(entries, (QStringList{"HOMEPC (Local)", "FARPC"}));
    // Without this the keys would remain mapped for the tests that follow.
    for (const char* name : bad)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE,
                      (std::string("Software\\ntsys\\Network\\Computers\\") + name).c_str());
}

// After this computer, the others by name whatever order they were mapped in; typing the first
// letters of a name selects it, and Enter takes it.
void ComputersTest::othersAreSortedAndTypingSelects() {
    // Mixed case and out of order on purpose: a sort by character code would put mike after ZULU,
    // while the expected order has it between MIKADO and ZULU.
    const char* names[] = {"ZULU", "mike", "ALPHA", "MIKADO"};
    for (const char* name : names)
        QVERIFY(TwoComputers::map_value(name, "Host", "127.0.0.1"));
    auto window = open_main_window();
    QStringList entries;
    QString typed;
    QVERIFY(with_dialog(*window, [&](QDialog* dialog) {
        entries = entries_of(dialog);
        auto* list = dialog->findChild<QListWidget*>("lstNTComputers");
        // The list must have the focus as soon as the dialog opens, or typing would not reach it.
        QCOMPARE(dialog->focusWidget(), list);
        // The first three letters also fit MIKADO, which comes earlier; the fourth settles on
        // mike. The keys follow fast enough for the list to join them into one search text.
        QTest::keyClicks(dialog->focusWidget(), "mike");
        typed = list->currentItem() ? list->currentItem()->text() : QString();
        QTest::keyClick(dialog, Qt::Key_Escape);
    }));
    QCOMPARE(entries, (QStringList{"HOMEPC (Local)", "ALPHA", "FARPC", "MIKADO", "mike", "ZULU"}));
    QCOMPARE(typed, QString("mike"));
    for (const char* name : names)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE,
                      (std::string("Software\\ntsys\\Network\\Computers\\") + name).c_str());
}

NTSYS_QT_TEST(ComputersTest)

#include "computers_test.moc"
