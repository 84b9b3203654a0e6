#include "application.h"

#include <ntsys/qtui.h>

#include <system.h>

#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace ntsys::ui {

namespace {

bool variable_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

std::string file_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool on_main_thread() {
    return ::gettid() == ::getpid();
}

} // namespace

bool has_display() {
    return variable_set("DISPLAY") || variable_set("WAYLAND_DISPLAY") || variable_set("QT_QPA_PLATFORM");
}

namespace {

// The application made here. It is never destroyed by a static destructor: by then Qt's own
// statics are gone and destroying it crashes the exit, so it lives until end_application or exit.
QApplication* g_made_application = nullptr;

} // namespace

void exit_without_display(const std::string& text) {
    std::string line = text.empty()
                           ? file_name(system::executable_path()) +
                                 ": no display to show a window on (DISPLAY and WAYLAND_DISPLAY are not set)"
                           : text;
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::exit(1);
}

QApplication& ensure_application(int& argc, char** argv) {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    // Qt would abort the process without one.
    if (!has_display())
        exit_without_display();
    g_made_application = std::make_unique<QApplication>(argc, argv).release();
    return *g_made_application;
}

void end_application() {
    std::unique_ptr<QApplication> ended(std::exchange(g_made_application, nullptr));
}

QApplication* application_for_windows() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    // A non-widget application cannot carry widgets, and Qt wants its application on the main thread.
    if (QCoreApplication::instance() != nullptr || !has_display() || !on_main_thread())
        return nullptr;
    static std::string name = file_name(system::executable_path());
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    return &ensure_application(argc, argv);
}

std::string program_title() {
    if (QCoreApplication::instance() != nullptr && !QCoreApplication::applicationName().isEmpty())
        return QCoreApplication::applicationName().toStdString();
    return file_name(system::executable_path());
}

} // namespace ntsys::ui
