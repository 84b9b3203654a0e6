// The main() of every Qt Test program: the offscreen platform unless another is asked for, and the
// variables the fixture sets during the test functions reserved before the watchdog starts.
#include "testing/qt_test.h"
#include "testing/test_instance.h"

#include <QApplication>
#include <QTest>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ntsys::testing::reserve_environment({"NTSYS_ROOT", "NTSYS_MSGBOX_LOG", "NTSYS_TEST_SHELL_LOG"});
    QApplication application(argc, argv);
    std::unique_ptr<QObject> test = ntsys::testing::make_qt_test();
    return QTest::qExec(test.get(), argc, argv);
}
