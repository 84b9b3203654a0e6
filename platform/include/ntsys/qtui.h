// Qt-facing helpers of ntsys's window part: handles for widgets, twips, timers, the application.
#pragma once

#include <ntsys/types.h>

#include <QFont>
#include <QList>
#include <QRect>
#include <QString>

#include <string>

class QApplication;
class QWidget;

namespace ntsys::ui {

// The handle of a widget, made on first use and valid while the widget lives; null for null.
HWND hwnd_of(QWidget* widget);
// The widget of a handle; null when the handle is unknown or its widget is gone.
QWidget* widget_of(HWND hwnd);

// Twips (1440 to the inch) and pixels at the primary screen's logical resolution, 96 dpi when
// there is no screen: 15 twips a pixel at 96 dpi. Results are rounded to the nearest whole unit.
int twips_to_pixels_x(int twips);
int twips_to_pixels_y(int twips);
int pixels_to_twips_x(int pixels);
int pixels_to_twips_y(int pixels);
QRect rect_from_twips(int left, int top, int width, int height);
// Places a child in its parent, or a top-level window's client area on the screen, in twips.
void set_geometry_twips(QWidget* widget, int left, int top, int width, int height);

// The windows' sans-serif face, one family order for every window, at the size and weight asked.
QFont window_font(double points, bool bold = false);
// A text and the width in pixels that a layout leaves for it.
struct TextRoom {
    QString text;
    int pixels = 0;
};
// The width of a one-line caption in the font, as a label sizes itself to it.
int text_width(const QFont& font, const QString& text);
// The font, made smaller a quarter point at a time (to half its size at most) until every text fits
// its room: a face wider than the one a layout was drawn for then still keeps its captions apart.
QFont fit_font(QFont font, const QList<TextRoom>& rooms);

// A timer interval scaled by NTSYS_TIME_SCALE like Sleep; never 0 for a positive interval.
int scaled_interval_ms(int ms);

// Whether this process can reach a display: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set, and
// the display was reachable when the application was made.
bool has_display();
// For a window program that finds no display: prints the text (a line naming the program and the
// missing display when empty) to standard error and ends the process with exit code 1.
[[noreturn]] void exit_without_display(const std::string& text = {});

// The process's application: the existing one, or one made now and kept for the process; without
// a display, or with one that cannot be reached, the program ends through exit_without_display with
// the text. argc and argv must outlive the application, as Qt requires.
QApplication& ensure_application(int& argc, char** argv, const std::string& text_without_display = {});
// The application of a program whose windows are never shown, such as a service's hidden window:
// on the desktop's platform when a display can be reached, else on the offscreen one, so that the
// program runs either way and has_display() tells whether its boxes can be shown. The toolkit gets
// only the program's name, so none of the program's own arguments are read as the toolkit's options.
QApplication& ensure_hidden_application();
// Ends the application that ensure_application or a message box made, with its windows; a program
// that wants Qt's resources back before it exits calls it once no window of its own is left.
void end_application();

// What a fixed-size top-level window's frame offers: the caption alone (no system menu and no
// buttons), the caption with a close box, or a dialog box's caption with its system menu and close
// box. None of them can be sized, minimised or maximised through the frame. On X the window manager
// is told through the Motif hints, kept each time the window is shown; elsewhere it does nothing.
enum class WindowFrame { CaptionOnly, CaptionAndClose, DialogBox };
void set_window_frame(QWidget* window, WindowFrame frame);

// The window style the starter asked for (SW_HIDE, SW_SHOWNORMAL, ...), SW_SHOWDEFAULT when none.
int startup_show_window();
// Shows a top-level window the way the program was started: the first window shown in the process
// takes the starter's style; later ones show normally. A hidden start does not show the window, but
// leaves one that made itself visible (SetWindowPos with SWP_SHOWWINDOW) visible.
void show_as_started(QWidget* window);

} // namespace ntsys::ui
