// End to end: the console starts the installed demo service and sends it a custom code.
#include "window_fixture.h"

#include "testing/qt_test.h"
#include "testing/started_programs.h"
#include "testing/test_instance.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <unistd.h>

using namespace helmdesk;
using namespace helmdesk::testing;

namespace {

// Notecard processes of this test's instance, with the command line each was handed.
std::vector<std::pair<pid_t, std::string>> notecards_of(const std::string& root) {
    std::vector<std::pair<pid_t, std::string>> found;
    for (const auto& program : ntsys::testing::running_programs_of("Notecard", root))
        found.emplace_back(program.pid, program.command_line);
    return found;
}

} // namespace

// The order of the slots matters: the first test starts Pendulum2 and leaves it running, and the
// second expects it to be running when its window opens.
class KestrelTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void startFromThePopupShowsRunning();
    void customCodeStartsNotecard();
    void cleanupTestCase();

  private:
    std::vector<ntsys::testing::MessageBoxRecord> own_boxes() const;

    std::unique_ptr<ntsys::testing::TestInstance> m_instance;
};

void KestrelTest::initTestCase() {
    m_instance = std::make_unique<ntsys::testing::TestInstance>();
    QVERIFY2(m_instance->running(), "the test daemon did not start");
    reset_box_log(*m_instance);
    // Registration and installation are separate programs run to their end, and a non-zero exit
    // code stops the whole test with their own output as the message.
    auto registered = ntsys::testing::run_program(ntsys::testing::program_path("regsvr"),
                                                  {ntsys::testing::program_path(INKWELL_FILE_NAME)});
    QVERIFY2(registered.exit_code == 0, registered.errors.c_str());
    auto installed = ntsys::testing::run_program(ntsys::testing::program_path("Kestrel"), {"-i"});
    QVERIFY2(installed.exit_code == 0, (installed.output + installed.errors).c_str());
    // Cleared again, so that boxes logged during registration and installation do not count in the
    // tests.
    reset_box_log(*m_instance);
}

std::vector<ntsys::testing::MessageBoxRecord> KestrelTest::own_boxes() const {
    std::vector<ntsys::testing::MessageBoxRecord> own;
    for (const auto& box : shown_boxes(*m_instance)) {
        // The instance's log can hold boxes of other processes too; the process id keeps those
        // that this console showed.
        if (box.pid == ::getpid())
            own.push_back(box);
    }
    return own;
}

void KestrelTest::startFromThePopupShowsRunning() {
    auto window = open_main_window();
    QVERIFY(window);
    QVERIFY2(item_of(*window, "Pendulum2"), "the installed service is not listed");
    QCOMPARE(item_of(*window, "Pendulum2")->text(2), QString("Stopped"));
    select_service(*window, "Pendulum2");
    // Queued before the right press, which opens the modal popup and does not return until it
    // closes. If no popup comes, nothing is clicked and the check for the wait window fails.
    QTimer::singleShot(0, [] {
        if (QWidget* popup = QApplication::activeModalWidget())
            popup->findChild<QPushButton*>("cmdStart")->click();
    });
    QTest::mousePress(list_of(*window)->viewport(), Qt::RightButton, {}, QPoint(30, 30));
    // A QPointer turns null if the wait window is deleted, so the poll below can take either
    // hiding or deletion as the end of the wait.
    QPointer<QWidget> wait = window->findChild<QWidget*>("frmWait");
    QVERIFY2(wait && wait->isVisible(), "no wait window");
    QTRY_VERIFY_WITH_TIMEOUT(!wait || !wait->isVisible(), 20000);
    // Compared without polling: the row must already say Running when the wait window has gone.
    QCOMPARE(item_of(*window, "Pendulum2")->text(2), QString("Running"));
    QVERIFY(own_boxes().empty());
}

void KestrelTest::customCodeStartsNotecard() {
    auto window = open_main_window();
    QCOMPARE(item_of(*window, "Pendulum2")->text(2), QString("Running"));
    select_service(*window, "Pendulum2");
    window->findChild<QLineEdit*>("txtCustMsg")->setText("129");
    window->findChild<QPushButton*>("cmdCustomMsg")->click();
    std::vector<std::pair<pid_t, std::string>> started;
    // The assignment is part of the polled condition, so started holds the processes found by the
    // last look, and the lines below use that same list.
    QTRY_VERIFY_WITH_TIMEOUT(!(started = notecards_of(m_instance->root())).empty(), 10000);
    QCOMPARE(QString::fromStdString(started.front().second),
             QString("Notecard.EXE Time for lunch -- are you buying?"));
    for (const auto& [pid, command_line] : started)
        ::kill(pid, SIGKILL);
    QVERIFY(own_boxes().empty());
    QCOMPARE(window->findChild<QWidget*>("frmWait"), nullptr);
}

void KestrelTest::cleanupTestCase() {
    // Catches a Notecard left over when the test above stopped early. It has to come before the
    // reset, as the instance supplies the root that the search needs.
    if (m_instance)
        for (const auto& [pid, command_line] : notecards_of(m_instance->root()))
            ::kill(pid, SIGKILL);
    m_instance.reset();
}

NTSYS_QT_TEST(KestrelTest)

#include "kestrel_test.moc"
