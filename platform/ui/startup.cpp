// The window style that the starter of the program asked for.
#include <ntsys/kernel.h>
#include <ntsys/qtui.h>

#include <QWidget>

#include <atomic>
#include <cstdlib>

namespace ntsys::ui {

int startup_show_window() {
    const char* text = std::getenv("NTSYS_SHOW_WINDOW");
    if (text == nullptr || *text == '\0')
        return SW_SHOWDEFAULT;
    char* end = nullptr;
    long style = std::strtol(text, &end, 10);
    if (*end != '\0' || style < SW_HIDE || style > SW_SHOWDEFAULT)
        return SW_SHOWDEFAULT;
    return static_cast<int>(style);
}

void show_as_started(QWidget* window) {
    // As on Windows, only the process's first window takes the starter's style.
    static std::atomic<bool> first_window{true};
    int style = first_window.exchange(false) ? startup_show_window() : SW_SHOWNORMAL;
    switch (style) {
    case SW_HIDE:
        return;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        window->showMinimized();
        return;
    case SW_SHOWMAXIMIZED:
        window->showMaximized();
        return;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->show();
        return;
    default:
        window->show();
        return;
    }
}

} // namespace ntsys::ui
