#include "frmMsg.h"

#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

using ntsys::ui::set_geometry_twips;

// Client area of the window, in twips.
constexpr int form_width = 5100;
constexpr int form_height = 1530;

QLabel* make_message_label(QWidget* form) {
    auto* label = new QLabel(QStringLiteral("xxx"), form);
    label->setObjectName(QStringLiteral("lblMessage"));
    set_geometry_twips(label, 120, 90, 4785, 975);
    label->setFont(ntsys::ui::window_font(12, true));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
    label->setPalette(palette);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* make_ok_button(QWidget* form) {
    auto* button = new QPushButton(QStringLiteral("OK"), form);
    button->setObjectName(QStringLiteral("cmdOK"));
    set_geometry_twips(button, 2220, 1140, 615, 345);
    button->setDefault(true);
    return button;
}

// Centres the client area on the primary screen's work area.
void centre_on_screen(QWidget* form) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect area = screen->availableGeometry();
    QSize outer = form->frameGeometry().size();
    form->move(area.left() + (area.width() - outer.width()) / 2,
               area.top() + (area.height() - outer.height()) / 2);
}

} // namespace

frmMsg::frmMsg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmMsg"));
    setWindowTitle(QStringLiteral("Generic Message"));
    // A tool window has the small caption and no taskbar button; without the button hints it has
    // no system menu, close, minimise or maximise box.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    ntsys::ui::set_window_frame(this, ntsys::ui::WindowFrame::CaptionOnly);
    setFixedSize(ntsys::ui::twips_to_pixels_x(form_width), ntsys::ui::twips_to_pixels_y(form_height));
    lblMessage = make_message_label(this);
    cmdOK = make_ok_button(this);
    connect(cmdOK, &QPushButton::clicked, this, &frmMsg::cmdOK_Click);
}

void frmMsg::LetMessage(const QString& xstrMsg) {
    mstrMessage = xstrMsg;
}

void frmMsg::Show() {
    if (!mblnLoaded) {
        mblnLoaded = true;
        centre_on_screen(this);
        Form_Load();
    }
    ntsys::ui::show_as_started(this);
}

void frmMsg::Form_Load() {
    // Topmost and shown even when the starter asked for a hidden window.
    SetWindowPos(ntsys::ui::hwnd_of(this), HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    lblMessage->setText(mstrMessage);
    lblMessage->repaint();
}

// Unloads the window: it closes and reports finished.
void frmMsg::cmdOK_Click() {
    done(QDialog::Accepted);
}

void frmMsg::reject() {
    cmdOK->click();
}
