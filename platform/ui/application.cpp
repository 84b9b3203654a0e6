#include "ui/application.h"
#include "ui/session_environment.h"

#include <ntsys/qtui.h>

#include "core/system.h"

#include <QApplication>
#include <QGuiApplication>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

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

namespace {

// The application made here. It is never destroyed by a static destructor: by then Qt's own
// statics are gone and destroying it crashes the exit, so it lives until end_application or exit.
QApplication* g_made_application = nullptr;
// Set when the display that the environment names could not be reached and the application made
// here runs on the offscreen platform instead.
std::atomic<bool> g_display_unreachable{false};

// Qt ends the process when its platform cannot start, as for a display that has gone away or a
// stale DISPLAY. Unless the environment names the platform itself, the desktop's platform is tried
// with the offscreen one behind it, so such a display only leaves the program without windows.
// With DISPLAY set that is X, as Qt itself chooses; a Wayland desktop serves X programs too.
// Without a display named, only a program whose windows are never shown makes one, on the offscreen
// platform.
QApplication* make_application(int& argc, char** argv) {
    ensure_runtime_folder();
    if (variable_set("QT_QPA_PLATFORM")) {
        g_made_application = std::make_unique<QApplication>(argc, argv).release();
        return g_made_application;
    }
    // Qt keeps the arguments for the life of the application; it is made once a process.
    static std::vector<char*> arguments;
    static int count = 0;
    static char option[] = "-platform";
    static char x_platforms[] = "xcb;offscreen";
    static char wayland_platforms[] = "wayland;offscreen";
    static char offscreen[] = "offscreen";
    bool named = variable_set("DISPLAY") || variable_set("WAYLAND_DISPLAY");
    // A local X display that does not answer is known to fail before Qt tries it and says so twice.
    bool silent = variable_set("DISPLAY") && !local_x_display_answers(std::getenv("DISPLAY"));
    arguments.assign(argv, argv + argc);
    arguments.push_back(option);
    arguments.push_back(!named || silent          ? offscreen
                        : variable_set("DISPLAY") ? x_platforms
                                                  : wayland_platforms);
    arguments.push_back(nullptr);
    count = static_cast<int>(arguments.size()) - 1;
    g_made_application = std::make_unique<QApplication>(count, arguments.data()).release();
    g_display_unreachable = named && QGuiApplication::platformName() == QLatin1String("offscreen");
    return g_made_application;
}

// The running program's file name as the toolkit's whole command line, kept for the process.
QApplication* make_application_without_arguments() {
    static std::string name = file_name(system::executable_path());
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    return make_application(argc, argv);
}

} // namespace

bool has_display() {
    if (g_display_unreachable)
        return false;
    return variable_set("DISPLAY") || variable_set("WAYLAND_DISPLAY") || variable_set("QT_QPA_PLATFORM");
}

void exit_without_display(const std::string& text) {
    const char* why = g_display_unreachable ? " (the display in DISPLAY or WAYLAND_DISPLAY cannot be reached)"
                                            : " (DISPLAY and WAYLAND_DISPLAY are not set)";
    std::string line =
        text.empty() ? file_name(system::executable_path()) + ": no display to show a window on" + why : text;
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::exit(1);
}

QApplication& ensure_application(int& argc, char** argv, const std::string& text_without_display) {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    // Qt would abort the process without one.
    if (!has_display())
        exit_without_display(text_without_display);
    QApplication* made = make_application(argc, argv);
    if (g_display_unreachable)
        exit_without_display(text_without_display);
    return *made;
}

void end_application() {
    std::unique_ptr<QApplication> ended(std::exchange(g_made_application, nullptr));
}

QApplication& ensure_hidden_application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    return *make_application_without_arguments();
}

QApplication* application_for_windows() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    // A non-widget application cannot carry widgets, and Qt wants its application on the main thread.
    if (QCoreApplication::instance() != nullptr || !has_display() || !on_main_thread())
        return nullptr;
    // Made on the offscreen platform, it still carries the windows that a program never shows.
    return make_application_without_arguments();
}

std::string program_title() {
    if (QCoreApplication::instance() != nullptr && !QCoreApplication::applicationName().isEmpty())
        return QCoreApplication::applicationName().toStdString();
    return file_name(system::executable_path());
}

} // namespace ntsys::ui
