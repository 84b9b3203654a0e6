// MessageBoxA: one OK button, shown modal over its owner, or recorded by the box seam.
#include "ui/application.h"
#include "ui/seam_log.h"

#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

namespace {

using ntsys::ui::json_string;

constexpr UINT above_all_windows = MB_TOPMOST | MB_SYSTEMMODAL | MB_SERVICE_NOTIFICATION;

QMessageBox::Icon icon_of(UINT style) {
    switch (style & MB_ICONMASK) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

bool record_box(const std::string& text, const std::string& title, UINT style) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", style);
    std::string record = "{\"pid\":" + std::to_string(::getpid()) + ",\"title\":" + json_string(title) +
                         ",\"text\":" + json_string(text) + ",\"style\":\"" + hex + "\"}";
    return ntsys::ui::append_seam_record("NTSYS_MSGBOX_LOG", record);
}

void print_box(const std::string& text, const std::string& title) {
    std::string line = title + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Windows-style texts break lines with CR LF; a Qt label wants LF alone.
QString display_text(const std::string& text) {
    QString shown = QString::fromUtf8(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

void show_box(const std::string& text, const std::string& title, UINT style, QWidget* owner) {
    QMessageBox box(icon_of(style), QString::fromUtf8(title), display_text(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    ntsys::ui::set_window_frame(&box, ntsys::ui::WindowFrame::DialogBox);
    if (style & above_all_windows)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (style & (MB_SETFOREGROUND | MB_SERVICE_NOTIFICATION)) {
        QTimer::singleShot(0, &box, [&box] {
            box.raise();
            box.activateWindow();
        });
    }
    box.exec();
}

} // namespace

extern "C" int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    std::string text = lpText != nullptr ? lpText : "";
    std::string title = lpCaption != nullptr ? lpCaption : ntsys::ui::program_title();
    if (record_box(text, title, uType))
        return IDOK;
    QApplication* application = ntsys::ui::application_for_windows();
    // A program may run its hidden windows on the offscreen platform; its boxes still go to the terminal.
    if (application == nullptr || !ntsys::ui::has_display()) {
        print_box(text, title);
        return IDOK;
    }
    auto show = [&] { show_box(text, title, uType, ntsys::ui::widget_of(hWnd)); };
    // Widgets live on the application's thread; a caller on another thread waits there for the box.
    if (QThread::currentThread() == application->thread())
        show();
    else
        QMetaObject::invokeMethod(application, show, Qt::BlockingQueuedConnection);
    return IDOK;
}
