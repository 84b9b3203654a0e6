// Logbook on another computer through the stand-in shell: chosen in Helmdesk's dialog, its entries
// named and described by that computer, followed as it writes, and an error box when it drops off,
// after which the window still works on this computer.
#include "frmDetail.h"
#include "logbook_fixture.h"
#include "window_fixture.h"

#include "testing/qt_test.h"
#include "testing/two_computers.h"

#include <api_error_text.h>

#include <ntsys/text.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

using namespace logbook;
using namespace logbook::testing;
using ntsys::testing::TwoComputers;

class LogbookFarTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { m_computers = std::make_unique<TwoComputers>(); }
    void farEntriesAreShownFollowedAndNamedThere();
    void cleanupTestCase() { m_computers.reset(); }

  private:
    // Writes the entry on the far computer, as a program there would.
    bool write_far(const TestEntry& entry);

    std::unique_ptr<TwoComputers> m_computers;
};

bool LogbookFarTest::write_far(const TestEntry& entry) {
    std::string local_root = m_computers->local().root();
    ::setenv("NTSYS_ROOT", m_computers->remote().root().c_str(), 1);
    // Only the far computer registers the source's message files.
    register_quill();
    bool written = write_entry("Quill", entry);
    ::setenv("NTSYS_ROOT", local_root.c_str(), 1);
    return written;
}

void LogbookFarTest::farEntriesAreShownFollowedAndNamedThere() {
    QVERIFY(write_far({EVENTLOG_WARNING_TYPE, 2, 101, {"far"}, {}}));
    QVERIFY(write_entry("HomeSource", {EVENTLOG_ERROR_TYPE, 0, 11, {}, {}}));
    helmdesk::testing::reset_box_log(m_computers->local());
    auto window = open_window();
    QVERIFY(window);
    QCOMPARE(column_texts(*window, EntryModel::Event), QStringList({"11"}));
    size_t shells = m_computers->shell_starts().size();

    // Select Computer is Helmdesk's dialog with the domain's computers.
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "frmNTComputers")
            return;
        auto* list = dialog->findChild<QListWidget*>("lstNTComputers");
        auto found = list->findItems(TwoComputers::remote_name, Qt::MatchExactly);
        seen = !found.isEmpty();
        if (seen)
            list->setCurrentItem(found.first());
        dialog->findChild<QPushButton*>(seen ? "cmdAccept" : "cmdCancel")->click();
    });
    window->findChild<QAction*>("mnuLogSelectComputer")->trigger();
    QVERIFY2(seen, "the far computer is listed in the dialog");
    QCOMPARE(window->windowTitle(), QString("Logbook - Application Log on \\\\FARPC"));
    QCOMPARE(window->computer(), std::string("\\\\FARPC"));
    QVERIFY(m_computers->shell_starts().size() > shells);
    QCOMPARE(column_texts(*window, EntryModel::Event), QStringList({"101"}));
    QCOMPARE(column_texts(*window, EntryModel::Computer), QStringList({"FARPC"}));
    // Its category and description come from the far computer's registrations and files.
    QCOMPARE(column_texts(*window, EntryModel::Category), QStringList({"Network"}));
    frmDetail* detail = window->ShowDetail();
    QVERIFY(detail);
    QCOMPARE(detail->DescriptionText().trimmed(), QString("The backup of far finished."));
    detail->close();
    // The far computer names the writer; its name for the SID comes back with its own domain.
    passwd* writer = ::getpwuid(::getuid());
    QCOMPARE(column_texts(*window, EntryModel::User), QStringList({QString::fromUtf8(writer->pw_name)}));
    helmdesk::testing::save_picture(window.get(), "logbook-far-computer");

    QVERIFY(write_far({EVENTLOG_ERROR_TYPE, 0, 32, {}, {}}));
    QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), 2, 5000);
    QCOMPARE(column_texts(*window, EntryModel::Event), QStringList({"32", "101"}));

    // The far computer drops off: one box, and the window goes on with this computer.
    QVERIFY(m_computers->remote().stop() == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!helmdesk::testing::shown_boxes(m_computers->local()).empty(), 10000);
    auto boxes = helmdesk::testing::shown_boxes(m_computers->local());
    QCOMPARE(boxes.size(), size_t(1));
    QVERIFY2(boxes[0].text.rfind("Failed: Error 1726, ", 0) == 0, boxes[0].text.c_str());
    QVERIFY(window->StatusText().contains("The log can no longer be read"));
    QVERIFY(window->OpenLog("", "Application"));
    QCOMPARE(column_texts(*window, EntryModel::Event), QStringList({"11"}));
    QVERIFY(m_computers->remote().start());
}

NTSYS_QT_TEST(LogbookFarTest)

#include "far_test.moc"
