// The console's fonts and the small helpers that place its controls in twips.
#pragma once

#include "layout.h"

#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace helmdesk {

// The windows' ordinary font, and the large one of the custom code box and the wait window.
QFont console_font();
QFont large_font(bool bold);

QLabel* make_label(QWidget* parent, const char* name, const QString& caption);
QPushButton* make_button(QWidget* parent, const char* name, const QString& caption);
// A raised panel over the whole of a window without a title bar, standing in for its border.
void add_border_panel(QWidget* window, int width, int height);
// Places a control inside its parent.
void place(QWidget* control, const TwipsRect& rect);
// Places a top-level window so that its inner area (below a menu bar, when it has one) has the rect.
void place_window_inner(QWidget* window, QWidget* menu_bar, const TwipsRect& rect);

} // namespace helmdesk
