#include "kernel/internal/kernel_internal.h"

#include <ntsys/kernel.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

TEST(TimeScale, ReadsAPositiveFactorElseOne) {
    struct Case {
        const char* value;
        double scale;
    };
    // The whole text must be a finite number above zero; "0.5x" is not read as 0.5.
    for (auto c : {Case{"0.01", 0.01}, Case{"2", 2.0}, Case{"", 1.0}, Case{"fast", 1.0}, Case{"0", 1.0},
                   Case{"-0.5", 1.0}, Case{"0.5x", 1.0}, Case{"inf", 1.0}, Case{"nan", 1.0}}) {
        ::setenv("NTSYS_TIME_SCALE", c.value, 1);
        EXPECT_DOUBLE_EQ(ntsys::time_scale(), c.scale) << c.value;
    }
    ::unsetenv("NTSYS_TIME_SCALE");
    EXPECT_DOUBLE_EQ(ntsys::time_scale(), 1.0);
}

TEST(Sleep, IsScaledAndTheTickCountFollowsTheScaledClock) {
    ::setenv("NTSYS_TIME_SCALE", "0.01", 1);
    auto start = std::chrono::steady_clock::now();
    DWORD ticks_before = GetTickCount();
    Sleep(60000);
    // Both readings must be taken under the same scale, hence before the variable is removed. The
    // unsigned difference stays right even if the count wraps in between.
    DWORD ticks = GetTickCount() - ticks_before;
    auto elapsed = std::chrono::steady_clock::now() - start;
    ::unsetenv("NTSYS_TIME_SCALE");
    // A minute at 0.01 lasts 0.6 s; the bounds only tell scaled from unscaled.
    EXPECT_GE(elapsed, std::chrono::milliseconds(590));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    EXPECT_GE(ticks, 59000u);
}

} // namespace
