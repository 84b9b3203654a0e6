// Window placement, the pointer position and the screen's measures.
#include "ui/application.h"

#include <ntsys/kernel.h>
#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QWidget>

namespace {

// Changing the stay-on-top flag recreates the native window: it hides a shown window and takes
// the client position for the frame's. Put both back as they were.
void set_topmost(QWidget* window, bool topmost) {
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topmost)
        return;
    bool was_visible = window->isVisible();
    QRect client = window->geometry();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    window->setGeometry(client);
    if (was_visible)
        window->show();
}

void place_in_z_order(QWidget* window, HWND after) {
    if (after == HWND_TOPMOST || after == HWND_NOTOPMOST)
        set_topmost(window, after == HWND_TOPMOST);
    if (after == HWND_BOTTOM)
        window->lower();
    else
        window->raise();
}

// X, Y, cx and cy describe the outer window, frame included; Qt sizes the client area.
void move_and_size(QWidget* window, int x, int y, int cx, int cy, UINT flags) {
    if (!(flags & SWP_NOMOVE))
        window->move(x, y);
    if (!(flags & SWP_NOSIZE)) {
        QSize frame = window->isWindow() ? window->frameGeometry().size() - window->size() : QSize();
        window->resize(std::max(0, cx - frame.width()), std::max(0, cy - frame.height()));
    }
}

void set_window_pos(QWidget* window, HWND after, int x, int y, int cx, int cy, UINT flags) {
    move_and_size(window, x, y, cx, cy, flags);
    if (!(flags & SWP_NOZORDER))
        place_in_z_order(window, after);
    if (flags & SWP_HIDEWINDOW)
        window->hide();
    if (flags & SWP_SHOWWINDOW)
        window->show();
    if (!(flags & (SWP_NOACTIVATE | SWP_HIDEWINDOW)) && window->isVisible() && window->isWindow())
        window->activateWindow();
}

} // namespace

extern "C" BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    QWidget* window = ntsys::ui::widget_of(hWnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto place = [=] { set_window_pos(window, hWndInsertAfter, X, Y, cx, cy, uFlags); };
    if (QThread::currentThread() == window->thread())
        place();
    else
        QMetaObject::invokeMethod(window, place, Qt::BlockingQueuedConnection);
    return TRUE;
}

extern "C" BOOL GetCursorPos(LPPOINT lpPoint) {
    if (lpPoint == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Without a desktop to look at there is no pointer, as for a service on a hidden desktop.
    if (ntsys::ui::application_for_windows() == nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    QPoint position = QCursor::pos();
    lpPoint->x = position.x();
    lpPoint->y = position.y();
    return TRUE;
}

extern "C" int GetSystemMetrics(int nIndex) {
    QApplication* application = ntsys::ui::application_for_windows();
    QScreen* screen = application != nullptr ? QGuiApplication::primaryScreen() : nullptr;
    if (screen == nullptr)
        return 0;
    QStyle* style = QApplication::style();
    switch (nIndex) {
    case SM_CXSCREEN:
        return screen->geometry().width();
    case SM_CYSCREEN:
        return screen->geometry().height();
    case SM_CYCAPTION:
    case SM_CYSMCAPTION:
        return style->pixelMetric(QStyle::PM_TitleBarHeight);
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME:
        return style->pixelMetric(QStyle::PM_DefaultFrameWidth);
    default:
        return 0;
    }
}
