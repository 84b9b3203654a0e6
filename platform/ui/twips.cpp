// Twips and pixels at the screen's logical resolution.
#include <ntsys/qtui.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace ntsys::ui {

namespace {

constexpr double twips_per_inch = 1440.0;
constexpr double default_dpi = 96.0;

enum class Axis { X, Y };

double logical_dpi(Axis axis) {
    // Before the application exists there is no screen to ask, so conversions fall back to 96 dpi,
    // which is 15 twips to the pixel.
    QScreen* screen = qGuiApp != nullptr ? QGuiApplication::primaryScreen() : nullptr;
    if (screen == nullptr)
        return default_dpi;
    double dpi = axis == Axis::X ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
    return dpi > 0 ? dpi : default_dpi;
}

// Halves round away from zero. At 96 dpi, 7 twips (0.47 pixels) become 0 and 8 twips (0.53) become
// 1.
int round_to_int(double value) {
    return static_cast<int>(std::lround(value));
}

} // namespace

int twips_to_pixels_x(int twips) {
    return round_to_int(twips * logical_dpi(Axis::X) / twips_per_inch);
}
int twips_to_pixels_y(int twips) {
    return round_to_int(twips * logical_dpi(Axis::Y) / twips_per_inch);
}
int pixels_to_twips_x(int pixels) {
    return round_to_int(pixels * twips_per_inch / logical_dpi(Axis::X));
}
int pixels_to_twips_y(int pixels) {
    return round_to_int(pixels * twips_per_inch / logical_dpi(Axis::Y));
}

// Each value is rounded by itself, so the right edge can differ from the rounded sum: at 96 dpi,
// left 8 and width 8 give 1 + 1 = 2 pixels, while 16 twips alone give 1.
QRect rect_from_twips(int left, int top, int width, int height) {
    return QRect(twips_to_pixels_x(left), twips_to_pixels_y(top), twips_to_pixels_x(width),
                 twips_to_pixels_y(height));
}

void set_geometry_twips(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(rect_from_twips(left, top, width, height));
}

} // namespace ntsys::ui
