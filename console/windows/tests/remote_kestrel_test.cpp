// The console on one computer drives Kestrel on another: the dialog chooses it, Start runs the
// service there, and custom code 129 opens Notecard there, not here. Through the stand-in shell and,
// where network namespaces can be made, through the real ssh to the far computer's sshd.
#include "window_fixture.h"

#include "testing/qt_test.h"
#include "testing/started_programs.h"

#include "testing/far_network.h"
#include "testing/two_computers.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <signal.h>

#include <cstdlib>

using namespace helmdesk;
using namespace helmdesk::testing;
using ntsys::testing::FarNetwork;
using ntsys::testing::TwoComputers;

// Both rows share the same two computers and the one installation of Kestrel. Each row therefore
// has to leave the service stopped and no Notecard running, or the next row would start from a
// false state.
class RemoteKestrelTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void startAndCustomCodeReachTheOtherComputer_data();
    void startAndCustomCodeReachTheOtherComputer();
    void cleanupTestCase() {
        // The network goes first, because it was set up in a directory under the local computer's
        // root, which m_computers looks after.
        m_network.reset();
        m_computers.reset();
    }

  private:
    std::unique_ptr<TwoComputers> m_computers;
    std::unique_ptr<FarNetwork> m_network; // Made for the sshd row.
};

void RemoteKestrelTest::initTestCase() {
    m_computers = std::make_unique<TwoComputers>();
    // Kestrel -i reports in a message box; the log answers it.
    reset_box_log(m_computers->local());
    // Kestrel and Inkwell are installed on the far computer, as its own administrator would.
    std::string local_root = m_computers->local().root();
    ::setenv("NTSYS_ROOT", m_computers->remote().root().c_str(), 1);
    auto registered = ntsys::testing::run_program(ntsys::testing::program_path("regsvr"),
                                                  {ntsys::testing::program_path(INKWELL_FILE_NAME)});
    auto installed = ntsys::testing::run_program(ntsys::testing::program_path("Kestrel"), {"-i"});
    ::setenv("NTSYS_ROOT", local_root.c_str(), 1);
    // Checked only after the root is restored, since a failing QVERIFY2 returns at once and would
    // leave the variable pointing at the far computer.
    QVERIFY2(registered.exit_code == 0, registered.errors.c_str());
    QVERIFY2(installed.exit_code == 0, (installed.output + installed.errors).c_str());
    reset_box_log(m_computers->local());
}

void RemoteKestrelTest::startAndCustomCodeReachTheOtherComputer_data() {
    QTest::addColumn<bool>("sshd");
    QTest::newRow("stand-in shell") << false;
    QTest::newRow("sshd") << true;
}

void RemoteKestrelTest::startAndCustomCodeReachTheOtherComputer() {
    QFETCH(bool, sshd);
    if (sshd) {
        m_network = std::make_unique<FarNetwork>(m_computers->local().root() + "/ssh");
        // A skipped network also gives its reason in problem(), so this has to be asked first; any
        // other problem fails the row.
        if (m_network->skipped())
            QSKIP(m_network->problem().c_str());
        QVERIFY2(m_network->problem().empty(), m_network->problem().c_str());
    }
    size_t stand_in_starts = m_computers->shell_starts().size();
    auto window = open_main_window();
    QVERIFY(window);
    // Makes sure that the entry found later can only come from the far computer.
    QVERIFY2(!item_of(*window, "Pendulum2"), "Kestrel is installed only on the far computer");
    bool chosen = false;
    // Runs inside the modal dialog opened by trigger() below. If FARPC is not listed, the dialog
    // is closed as rejected, because trigger() would otherwise never return; chosen then stays
    // false and fails the test.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto* list = dialog->findChild<QListWidget*>("lstNTComputers");
        auto found = list->findItems("FARPC", Qt::MatchExactly);
        if (found.isEmpty()) {
            dialog->done(QDialog::Rejected);
            return;
        }
        list->setCurrentItem(found.first());
        chosen = true;
        dialog->findChild<QPushButton*>("cmdAccept")->click();
    });
    window->findChild<QAction*>("mnuFileSelectComputer")->trigger();
    QVERIFY(chosen);
    QCOMPARE(window->findChild<QLabel*>("lblComputerName")->text(), QString("\\\\FARPC"));
    QVERIFY2(item_of(*window, "Pendulum2"), "the far computer's Kestrel is not listed");

    select_service(*window, "Pendulum2");
    window->DoMsg(9);
    // The item is looked up again at each try, so no pointer into an earlier list is kept.
    QTRY_COMPARE_WITH_TIMEOUT(item_of(*window, "Pendulum2")->text(2), QString("Running"), 20000);

    // Selected anew, since a refresh may have moved the selection to the first service.
    select_service(*window, "Pendulum2");
    window->findChild<QLineEdit*>("txtCustMsg")->setText("129");
    window->findChild<QPushButton*>("cmdCustomMsg")->click();
    std::vector<ntsys::testing::StartedProgram> far;
    // The condition also fills far at each try, so afterwards it holds the programs found last,
    // and front() has one to read.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(far = ntsys::testing::running_programs_of("Notecard", m_computers->remote().root())).empty(),
        10000);
    QCOMPARE(QString::fromStdString(far.front().command_line),
             QString("Notecard.EXE Time for lunch -- are you buying?"));
    QVERIFY(ntsys::testing::running_programs_of("Notecard", m_computers->local().root()).empty());
    // A Notecard left running would satisfy the next row before its own code 129 had any effect.
    for (const auto& program : far)
        ::kill(program.pid, SIGKILL);

    select_service(*window, "Pendulum2");
    window->DoMsg(1);
    QTRY_COMPARE_WITH_TIMEOUT(item_of(*window, "Pendulum2")->text(2), QString("Stopped"), 20000);
    if (sshd)
        QCOMPARE(m_computers->shell_starts().size(), stand_in_starts);
    else
        QVERIFY(m_computers->shell_starts().size() > stand_in_starts);
}

NTSYS_QT_TEST(RemoteKestrelTest)

#include "remote_kestrel_test.moc"
