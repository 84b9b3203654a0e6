#include "window_look.h"

#include <ntsys/qtui.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

namespace helmdesk {

namespace {

using ntsys::ui::TextRoom;
using ntsys::ui::twips_to_pixels_x;

// Pixels a caption leaves free before whatever follows it, so that it never touches it.
constexpr int caption_gap = 2;

// The captions of the console's windows with the room their layouts give them: the self-sizing
// labels up to the box that follows them, the buttons' captions inside the buttons.
QList<TextRoom> caption_rooms() {
    QStyle* style = QApplication::style();
    int button_margins = 2 * style->pixelMetric(QStyle::PM_ButtonMargin);
    int indicator = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                    style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    auto between = [](int left, int right) {
        return twips_to_pixels_x(right) - twips_to_pixels_x(left) - caption_gap;
    };
    auto in_button = [&](int width) { return twips_to_pixels_x(width) - button_margins; };
    auto in_option = [&](int width) { return twips_to_pixels_x(width) - indicator - caption_gap; };
    return {
        {"Custom Message:", between(custom_caption_left, path_box_left)},
        {"Path:", between(path_caption_left, path_box_left)},
        {"&Regular", in_option(915)},
        {"&Drivers", in_option(825)},
        {"&All", in_option(615)},
        {"&Refresh", in_button(1005)},
        {"Sen&d", in_button(585)},
        {"&Continue", in_button(915)},
    };
}

} // namespace

// The size the windows were drawn for, smaller where a wider face would crowd a caption.
QFont console_font() {
    return ntsys::ui::fit_font(ntsys::ui::window_font(8), caption_rooms());
}

QFont large_font(bool bold) {
    return ntsys::ui::window_font(13.5, bold);
}

QLabel* make_label(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    return label;
}

QPushButton* make_button(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

void add_border_panel(QWidget* window, int width, int height) {
    auto* panel = new QFrame(window);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(2);
    place(panel, {0, 0, width, height});
}

void place(QWidget* control, const TwipsRect& rect) {
    ntsys::ui::set_geometry_twips(control, rect.left, rect.top, rect.width, rect.height);
}

void place_window_inner(QWidget* window, QWidget* menu_bar, const TwipsRect& rect) {
    int menu = menu_bar ? ntsys::ui::pixels_to_twips_y(menu_bar->sizeHint().height()) : 0;
    ntsys::ui::set_geometry_twips(window, rect.left, rect.top, rect.width, rect.height + menu);
}

} // namespace helmdesk
