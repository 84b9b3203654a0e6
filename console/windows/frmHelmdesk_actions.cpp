// Requests on the selected service: the popup, DoMsg with its wait, and the custom code row.
#include "custom_code.h"
#include "frmHelmdesk.h"
#include "frmPopup.h"
#include "frmWait.h"

#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace helmdesk {

namespace {

constexpr std::int32_t wait_ticks = 30;
constexpr std::int32_t ticks_between_queries = 5;

std::int32_t target_state_for(std::int32_t request) {
    switch (request) {
    case 1:
        return 1; // Stop: stopped.
    case 2:
        return 7; // Pause: paused.
    case 3:
    case 9:
        return 4; // Continue and start: running.
    default:
        return request;
    }
}

bool is_custom_code(std::int32_t code) {
    return code >= 128 && code <= 255;
}

// The menu key, and Shift+F10, which keyboards without one use.
bool opens_popup(const QKeyEvent& key) {
    Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

} // namespace

bool frmHelmdesk::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lstvwServices->viewport() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // The popup acts on the selected item, so the right button must not move the selection.
        lstvwServices_RightMouseDown();
        return true;
    }
    if (watched == lstvwServices && event->type() == QEvent::KeyPress &&
        opens_popup(*static_cast<QKeyEvent*>(event))) {
        lstvwServices_KeyboardPopup();
        return true;
    }
    if (watched == txtCustMsg && event->type() == QEvent::FocusOut)
        txtCustMsg_LostFocus();
    return QMainWindow::eventFilter(watched, event);
}

void frmHelmdesk::lstvwServices_RightMouseDown() {
    POINT pointer{};
    GetCursorPos(&pointer);
    open_popup(QPoint(pointer.x, pointer.y));
}

// The keyboard's way to the popup, as in any list: beside the selected item, which the popup acts on.
void frmHelmdesk::lstvwServices_KeyboardPopup() {
    QTreeWidgetItem* item = lstvwServices->currentItem();
    if (item == nullptr || !item->isSelected())
        return;
    lstvwServices->scrollToItem(item);
    QRect row = lstvwServices->visualItemRect(item);
    open_popup(lstvwServices->viewport()->mapToGlobal(QPoint(row.left(), row.center().y())));
}

void frmHelmdesk::open_popup(QPoint screen_pixels) {
    std::optional<int> row = selected_row();
    if (!row)
        return; // An empty list has nothing to act on.
    frmPopup popup(this);
    popup.Location(float(screen_pixels.x()), float(screen_pixels.y()));
    popup.ServiceStatus(cell(*row, 3).to_long().value_or(0), cell(*row, 8).to_long().value_or(0),
                        cell(*row, 5).to_long().value_or(0));
    popup.exec();
}

void frmHelmdesk::DoMsg(std::int32_t xlngMsgNum) {
    mlngTargetState = target_state_for(xlngMsgNum);
    std::optional<int> row = selected_row();
    if (!row)
        return; // No service is selected: there is nothing to send to.
    mstrWatchedService = cell(*row, 2).to_text();
    bool done = mobjService.Control_Service(xlngMsgNum, mstrWatchedService).to_bool().value_or(false);
    if (!done && is_custom_code(xlngMsgNum)) {
        std::string text = "Failed to successfully send custom message #" + std::to_string(xlngMsgNum);
        MessageBoxA(ntsys::ui::hwnd_of(this), text.c_str(), "Helmdesk", MB_ICONEXCLAMATION | MB_OK);
    }
    if (xlngMsgNum < 128) {
        show_wait_window();
        timerController->start();
    }
}

void frmHelmdesk::show_wait_window() {
    if (!m_wait)
        m_wait = new frmWait(this);
    m_wait->Load();
}

void frmHelmdesk::close_wait_window() {
    if (m_wait) {
        m_wait->close();
        m_wait->deleteLater();
        m_wait = nullptr; // A request before the deferred delete gets a fresh window.
    }
}

void frmHelmdesk::timerController_Timer() {
    ++mlngTicks;
    if (mlngTicks % ticks_between_queries == 0 && mlngTicks != wait_ticks &&
        mobjService.CheckStatus(mstrWatchedService, mlngTargetState))
        mlngTicks = wait_ticks;
    if (mlngTicks == wait_ticks) {
        Refresh();
        timerController->stop();
        close_wait_window();
        mlngTicks = 0;
    } else if (m_wait) {
        m_wait->SetSeconds(wait_ticks - mlngTicks);
    }
}

void frmHelmdesk::txtCustMsg_Change() {
    std::u16string text = txtCustMsg->text().toStdU16String();
    std::u16string checked = custom_text_after_edit(text);
    if (checked != text)
        txtCustMsg->setText(QString::fromStdU16String(checked));
}

void frmHelmdesk::txtCustMsg_LostFocus() {
    std::u16string text = txtCustMsg->text().toStdU16String();
    std::u16string checked = custom_text_after_leaving(text);
    if (checked != text)
        txtCustMsg->setText(QString::fromStdU16String(checked));
}

void frmHelmdesk::cmdCustomMsg_Click() {
    // The access key presses the button without a click; the box must still lose the focus first.
    if (txtCustMsg->hasFocus())
        cmdCustomMsg->setFocus(Qt::ShortcutFocusReason);
    // A box that never had the focus (its window was not active) was never checked either: the row
    // sends custom codes only, never a code below 128 such as shutdown.
    txtCustMsg_LostFocus();
    if (auto code = custom_code_of(txtCustMsg->text().toStdU16String()))
        DoMsg(*code);
}

} // namespace helmdesk
