/*
 * Sounds beeps while an environment variable names a log file, then reads that file back to check
 * what was recorded, in which order and when. The variable has to be set before the first beep.
 */
#include "testing/msgbox_log.h"
#include "ui/tests/window_test_support.h"

#include <ntsys/kernel.h>
#include <ntsys/ui.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

namespace {

using ntsys::testing::read_beep_log;

TEST(BeepLog, RecordsEachBeepWithItsTimeAndBeepWaitsItsScaledDuration) {
    ui_test::SeamFile log("NTSYS_BEEP_LOG");
    ::setenv("NTSYS_TIME_SCALE", "0.01", 1);
    EXPECT_TRUE(MessageBeep(MB_OK));
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(Beep(750, 2000));
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_TRUE(MessageBeep(0xFFFFFFFFu));

    EXPECT_GE(waited, std::chrono::milliseconds(20)) << "2000 ms scaled by 0.01";
    auto beeps = read_beep_log(log.path());
    ASSERT_EQ(beeps.size(), 3u);
    for (const auto& beep : beeps) {
        EXPECT_FALSE(beep.malformed);
        EXPECT_EQ(beep.pid, ::getpid());
    }
    EXPECT_EQ(beeps[0].call, "MessageBeep");
    EXPECT_EQ(beeps[0].type, 0u);
    EXPECT_EQ(beeps[1].call, "Beep");
    EXPECT_EQ(beeps[1].frequency, 750u);
    EXPECT_EQ(beeps[1].duration, 2000u);
    EXPECT_EQ(beeps[2].type, 0xFFFFFFFFu);
    EXPECT_LE(beeps[0].time_us, beeps[1].time_us);
    // The times are in microseconds, so 20000 is the scaled 20 ms. The gap is that wide only if
    // Beep's record is stamped before its wait, not after it.
    EXPECT_GE(beeps[2].time_us - beeps[1].time_us, 20000) << "the next beep comes after Beep's duration";
}

TEST(BeepLog, ToneOutsideTheRangeFailsWithoutABeep) {
    ui_test::SeamFile log("NTSYS_BEEP_LOG");
    // Windows takes 37 to 32767 Hz; 36 and 32768 are the nearest values outside.
    for (DWORD frequency : {0u, 36u, 32768u}) {
        // Cleared each round, so an error left by the round before cannot pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(Beep(frequency, 10)) << frequency;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_TRUE(read_beep_log(log.path()).empty());
}

} // namespace
