// The platform's time scale, as Sleep applies it, for timers and timed beeps.
#pragma once

namespace ntsys::ui {

// NTSYS_TIME_SCALE as a positive factor; 1 when it is unset or not a positive number.
double time_scale();

} // namespace ntsys::ui
