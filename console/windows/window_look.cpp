#include "window_look.h"

#include <ntsys/qtui.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace helmdesk {

namespace {

// The designed faces are not on every Linux desktop; these are the closest common sans-serifs.
QFont sans_serif(double points) {
    QFont font;
    font.setFamilies({"Nimbus Sans", "Liberation Sans", "DejaVu Sans", "Sans Serif"});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

} // namespace

// At this size the labels come out at the widths the window was laid out for.
QFont console_font() {
    return sans_serif(7.5);
}

QFont large_font(bool bold) {
    QFont font = sans_serif(13.5);
    font.setBold(bold);
    return font;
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
