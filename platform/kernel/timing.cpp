// Sleep and the tick count, both on the scaled clock of NTSYS_TIME_SCALE.
#include "kernel/internal/kernel_internal.h"

#include <ntsys/kernel.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace ntsys {

double time_scale() {
    const char* text = std::getenv("NTSYS_TIME_SCALE");
    if (!text || !*text)
        return 1.0;
    char* end = nullptr;
    double scale = std::strtod(text, &end);
    return *end == '\0' && std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

} // namespace ntsys

extern "C" void Sleep(DWORD dwMilliseconds) {
    // INFINITE never returns, whatever the scale.
    while (dwMilliseconds == INFINITE)
        std::this_thread::sleep_for(std::chrono::hours(24));
    std::this_thread::sleep_for(
        std::chrono::duration<double, std::milli>(dwMilliseconds * ntsys::time_scale()));
}

extern "C" DWORD GetTickCount() {
    // Milliseconds since boot, as the scaled clock counts them, wrapping after about 49.7 days.
    auto since_boot =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<DWORD>(static_cast<ULONGLONG>(since_boot.count() / ntsys::time_scale()));
}
