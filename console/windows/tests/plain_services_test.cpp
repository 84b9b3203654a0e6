// Helmdesk lists ordinary programs run as services like any other service: their state, their
// configuration in words, and the exit of one that failed.
#include "window_fixture.h"

#include "testing/qt_test.h"

#include <ntsys/sc_handle.h>
#include <ntsys/scm.h>

#include <QTest>
#include <QTreeWidget>

using namespace helmdesk;
using namespace helmdesk::testing;

class PlainServicesTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void listsOrdinaryProgramsWithTheirStates();
    void cleanupTestCase() { m_instance.reset(); }

  private:
    bool install(const char* name, const char* display_name, const char* command_line, DWORD kind);

    std::unique_ptr<ntsys::testing::TestInstance> m_instance;
};

void PlainServicesTest::initTestCase() {
    m_instance = std::make_unique<ntsys::testing::TestInstance>();
    QVERIFY2(m_instance->running(), "the test daemon did not start");
}

bool PlainServicesTest::install(const char* name, const char* display_name, const char* command_line,
                                DWORD kind) {
    ntsys::ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ntsys::ScHandle service(CreateServiceA(manager.get(), name, display_name, SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                           SERVICE_ERROR_NORMAL, command_line, nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
    char no_environment[2] = {0, 0};
    NTSYS_SERVICE_PROGRAMA program{kind, nullptr, no_environment, 0, 0, 0};
    return service && ChangeServiceConfig2A(service.get(), NTSYS_SERVICE_CONFIG_PROGRAM, &program) &&
           StartServiceA(service.get(), 0, nullptr);
}

void PlainServicesTest::listsOrdinaryProgramsWithTheirStates() {
    QVERIFY(install("WebServer", "Python web server", "python3 -m http.server --bind 127.0.0.1 0",
                    NTSYS_PROGRAM_SIMPLE));
    QVERIFY(install("Sleeper", "Sleep forever", "sleep infinity", NTSYS_PROGRAM_SIMPLE));
    QVERIFY(install("Notified", "Ready when it says so",
                    "sh -c \"systemd-notify --ready --status=serving; exec sleep infinity\"",
                    NTSYS_PROGRAM_NOTIFY));
    QVERIFY(install("ExitThree", "Ends with code 3", "sh -c \"exit 3\"", NTSYS_PROGRAM_SIMPLE));
    // The one that ended has been noticed before the list is read.
    ntsys::ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    ntsys::ScHandle ended(OpenServiceA(manager.get(), "ExitThree", SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    QVERIFY(NtsysWaitServiceStatus(ended.get(), SERVICE_STOPPED, 5000, &status));
    QCOMPARE(status.dwServiceSpecificExitCode, 3u);

    auto window = open_main_window();
    QVERIFY(window);
    for (const char* name : {"WebServer", "Sleeper", "Notified"}) {
        QTreeWidgetItem* item = item_of(*window, name);
        QVERIFY2(item, name);
        QCOMPARE(item->text(2), QString("Running"));
    }
    QTreeWidgetItem* stopped = item_of(*window, "ExitThree");
    QVERIFY(stopped);
    QCOMPARE(stopped->text(2), QString("Stopped"));
    QCOMPARE(item_of(*window, "WebServer")->text(0), QString("Python web server"));
    save_picture(window.get(), "helmdesk-plain-services");
}

NTSYS_QT_TEST(PlainServicesTest)

#include "plain_services_test.moc"
