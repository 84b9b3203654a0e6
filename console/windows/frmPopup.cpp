#include "frmPopup.h"
#include "frmHelmdesk.h"
#include "window_look.h"

#include <ntsys/qtui.h>

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace helmdesk {

namespace {

// These two are the Windows SERVICE_ACCEPT_STOP and SERVICE_ACCEPT_PAUSE_CONTINUE bits.
constexpr std::int32_t accept_stop = 0x1;
constexpr std::int32_t accept_pause_continue = 0x2;

// Everything starts off, so buttons_for names just what it turns on.
struct ButtonStates {
    bool start = false, stop = false, pause = false, cont = false;
};

// A running service (4) offers what it accepts: 1 enables Stop alone, 3 enables Stop and Pause.
// Stopped (1) and paused (7) do not look at the accepted bits.
ButtonStates buttons_for(std::int32_t state, std::int32_t accepted) {
    switch (state) {
    case 1:
        return {.start = true};
    case 4:
        return {.stop = (accepted & accept_stop) != 0, .pause = (accepted & accept_pause_continue) != 0};
    case 7:
        return {.stop = true, .cont = true};
    default:
        return {}; // Pending states settle first.
    }
}

} // namespace

frmPopup::frmPopup(frmHelmdesk* owner) : QDialog(owner, Qt::Tool | Qt::FramelessWindowHint), m_owner(owner) {
    setObjectName("frmPopup");
    setFont(console_font());
    // Made first, so that the controls created after it lie on top.
    add_border_panel(this, 2010, 1605);
    lblStartType = make_label(this, "lblStartType", "");
    lblStartType->setAlignment(Qt::AlignCenter);
    lblStartType->setFrameStyle(QFrame::Box | QFrame::Plain);
    place(lblStartType, {60, 60, 1845, 285});
    cmdStart = make_button(this, "cmdStart", "&Start");
    place(cmdStart, {60, 420, 915, 345});
    cmdPause = make_button(this, "cmdPause", "&Pause");
    place(cmdPause, {1020, 420, 915, 345});
    cmdStop = make_button(this, "cmdStop", "S&top");
    place(cmdStop, {60, 810, 915, 345});
    cmdContinue = make_button(this, "cmdContinue", "&Continue");
    place(cmdContinue, {1020, 810, 915, 345});
    cmdExit = make_button(this, "cmdExit", "Exit");
    place(cmdExit, {540, 1230, 915, 345});
    setFixedSize(ntsys::ui::twips_to_pixels_x(2010), ntsys::ui::twips_to_pixels_y(1605));

    connect(cmdStart, &QPushButton::clicked, this, [this] { send(9); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { send(1); });
    connect(cmdPause, &QPushButton::clicked, this, [this] { send(2); });
    connect(cmdContinue, &QPushButton::clicked, this, [this] { send(3); });
    // Exit is the cancel button: QDialog gives Esc to reject().
    connect(cmdExit, &QPushButton::clicked, this, &QDialog::reject);
}

void frmPopup::Location(float x, float y) {
    // Converting 1000 pixels and dividing keeps the fraction of the scale: if they make 15000
    // twips, x = 200 gives 3000.
    msngAnchorX = x * float(ntsys::ui::pixels_to_twips_x(1000)) / 1000.0f;
    msngAnchorY = y * float(ntsys::ui::pixels_to_twips_y(1000)) / 1000.0f;
}

void frmPopup::ServiceStatus(std::int32_t xlngCurrentState, std::int32_t xlngCtrlAccepted,
                             std::int32_t xlngStartType) {
    mlngCurrentState = xlngCurrentState;
    mlngCtrlAccepted = xlngCtrlAccepted;
    mlngStartType = xlngStartType;
    SetButtons();
}

void frmPopup::SetButtons() {
    const char* words[] = {"Boot Start", "System Start", "Automatic Start", "Manual Start", "Disabled"};
    // Guards the index into words, which has entries 0 to 4.
    bool known = mlngStartType >= 0 && mlngStartType <= 4;
    lblStartType->setText(known ? words[mlngStartType] : "Unknown");
    // Only automatic (2) and manual (3) services get request buttons; with other start types just
    // Exit is enabled.
    bool controllable = mlngStartType == 2 || mlngStartType == 3;
    ButtonStates on = controllable ? buttons_for(mlngCurrentState, mlngCtrlAccepted) : ButtonStates{};
    cmdStart->setEnabled(on.start);
    cmdStop->setEnabled(on.stop);
    cmdPause->setEnabled(on.pause);
    cmdContinue->setEnabled(on.cont);
    cmdExit->setEnabled(true);
}

void frmPopup::showEvent(QShowEvent* event) {
    if (!m_placed) {
        m_placed = true;
        // Beside the pointer, on the screen it is on, whole: near a screen's edge it moves inwards.
        using namespace ntsys::ui;
        QPoint pointer(twips_to_pixels_x(int(msngAnchorX)), twips_to_pixels_y(int(msngAnchorY)));
        QScreen* screen = QGuiApplication::screenAt(pointer);
        if (screen == nullptr)
            screen = QGuiApplication::primaryScreen();
        QRect area =
            screen != nullptr ? screen->availableGeometry() : QRect(-(1 << 19), -(1 << 19), 1 << 20, 1 << 20);
        TwipsSize outer{pixels_to_twips_x(frameGeometry().width()),
                        pixels_to_twips_y(frameGeometry().height())};
        TwipsRect placed = popup_place(int(msngAnchorX), int(msngAnchorY), outer,
                                       {pixels_to_twips_x(area.left()), pixels_to_twips_y(area.top()),
                                        pixels_to_twips_x(area.width()), pixels_to_twips_y(area.height())});
        move(twips_to_pixels_x(placed.left), twips_to_pixels_y(placed.top));
    }
    QDialog::showEvent(event);
}

void frmPopup::send(std::int32_t request) {
    hide(); // Off the screen while the request runs and the wait window opens.
    // The request may block: the window below the popup is drawn again before it starts.
    m_owner->repaint();
    // Input events stay queued, so no click can start a second request before this one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_owner->DoMsg(request);
    // exec() ends here, after the request, so the owner keeps the popup alive while DoMsg runs.
    accept();
}

} // namespace helmdesk
