// Timer intervals on the platform's scaled clock, the one Sleep uses.
#include "kernel/internal/kernel_internal.h"
#include <ntsys/qtui.h>

#include <cmath>

namespace ntsys::ui {

int scaled_interval_ms(int ms) {
    if (ms <= 0)
        return ms;
    double scaled = std::round(ms * ntsys::time_scale());
    // A zero interval would make a timer fire on every pass of the event loop.
    if (scaled < 1)
        return 1;
    return scaled > 2147483647.0 ? 2147483647 : static_cast<int>(scaled);
}

} // namespace ntsys::ui
