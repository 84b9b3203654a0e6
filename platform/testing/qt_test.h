// A Qt Test program's one test class, run by the shared main() of ntsys_add_qt_test: a source file
// names it with NTSYS_QT_TEST(Class).
#pragma once

#include <QObject>

#include <memory>

namespace ntsys::testing {

// The test object of the program; defined by NTSYS_QT_TEST.
std::unique_ptr<QObject> make_qt_test();

} // namespace ntsys::testing

#define NTSYS_QT_TEST(Class)                                                                                 \
    std::unique_ptr<QObject> ntsys::testing::make_qt_test() {                                                \
        return std::make_unique<Class>();                                                                    \
    }
