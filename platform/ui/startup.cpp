// Showing the first window the way the starter of the program asked for.
#include "kernel/internal/kernel_internal.h"
#include <ntsys/kernel.h>
#include <ntsys/qtui.h>

#include <QWidget>

#include <atomic>

namespace ntsys::ui {

int startup_show_window() {
    return static_cast<int>(ntsys::startup_show_window());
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
