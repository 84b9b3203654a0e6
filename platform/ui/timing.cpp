#include "timing.h"

#include <ntsys/qtui.h>

#include <cmath>
#include <cstdlib>

namespace ntsys::ui {

double time_scale() {
    const char* text = std::getenv("NTSYS_TIME_SCALE");
    if (text == nullptr || *text == '\0')
        return 1.0;
    char* end = nullptr;
    double factor = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(factor) || factor <= 0)
        return 1.0;
    return factor;
}

int scaled_interval_ms(int ms) {
    if (ms <= 0)
        return ms;
    double scaled = std::round(ms * time_scale());
    // A zero interval would make a timer fire on every pass of the event loop.
    if (scaled < 1)
        return 1;
    return scaled > 2147483647.0 ? 2147483647 : static_cast<int>(scaled);
}

} // namespace ntsys::ui
