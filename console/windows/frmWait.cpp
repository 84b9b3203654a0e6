/*
 * Lays out a small frameless countdown window once, in twips, with a caption and a number that are
 * sized to their text. Load shows it above the other windows. SetSeconds then swaps the number for
 * as long as the wait lasts.
 */
#include "frmWait.h"
#include "window_look.h"

#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QFrame>
#include <QLabel>

namespace helmdesk {

namespace {

void place_autosized(QLabel* label, int left, int top) {
    QSize hint = label->sizeHint();
    place(label, {left, top, ntsys::ui::pixels_to_twips_x(hint.width()),
                  ntsys::ui::pixels_to_twips_y(hint.height())});
}

} // namespace

frmWait::frmWait(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName("frmWait");
    setFont(console_font());
    add_border_panel(this, 2925, 600);
    Label1 = make_label(this, "Label1", "Waiting On Service....");
    // The label sizes itself to its text, which must stay inside the window's fixed width.
    int room = ntsys::ui::twips_to_pixels_x(2925) - ntsys::ui::twips_to_pixels_x(90) - 4;
    Label1->setFont(ntsys::ui::fit_font(large_font(false), {{Label1->text(), room}}));
    place_autosized(Label1, 90, 30);
    lblSeconds = make_label(this, "lblSeconds", "30");
    place_autosized(lblSeconds, 1350, 390);
    ntsys::ui::set_geometry_twips(this, 6465, 4890, 2925, 600);
}

void frmWait::Load() {
    show();
    SetWindowPos(ntsys::ui::hwnd_of(this), HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
}

void frmWait::SetSeconds(std::int32_t xlngSecs) {
    lblSeconds->setText(QString::number(xlngSecs));
    place_autosized(lblSeconds, 1350, 390);
    // Paints at once instead of at the next pass of the event loop, so the new number shows even
    // when the caller keeps the thread busy.
    lblSeconds->repaint();
}

} // namespace helmdesk
