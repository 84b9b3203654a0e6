/*
 * Checks the conversion between twips (1440 to the inch) and pixels, and the scaling of timer
 * intervals. The conversion is tried without an application, with one, and on a screen of another
 * resolution described by a configuration file; tables of cases cover rounding and unusable
 * scales.
 */
#include "testing/case_names.h"
#include "ui/tests/window_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <ostream>

namespace {

struct TwipsCase {
    int twips;
    int pixels;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TwipsCase.
void PrintTo(const TwipsCase& c, std::ostream* out) {
    *out << c.twips << " twips";
}

class TwipsAt96Dpi : public ::testing::TestWithParam<TwipsCase> {};

// No application: the platform's default of 96 dpi, 15 twips a pixel, rounded to the nearest pixel.
TEST_P(TwipsAt96Dpi, ConvertsBothAxes) {
    auto [twips, pixels] = GetParam();
    EXPECT_EQ(ntsys::ui::twips_to_pixels_x(twips), pixels);
    EXPECT_EQ(ntsys::ui::twips_to_pixels_y(twips), pixels);
}

// 7 and 8 lie on either side of half a pixel: 7/15 is 0.47 and gives 0, 8/15 is 0.53 and gives 1.
INSTANTIATE_TEST_SUITE_P(Table, TwipsAt96Dpi,
                         ::testing::Values(TwipsCase{0, 0}, TwipsCase{15, 1}, TwipsCase{7, 0},
                                           TwipsCase{8, 1}, TwipsCase{-15, -1}, TwipsCase{1440, 96},
                                           TwipsCase{5100, 340}, TwipsCase{4785, 319}, TwipsCase{1530, 102}),
                         ntsys::testing::PrintedName());

TEST(Twips, PixelsBackToTwips) {
    EXPECT_EQ(ntsys::ui::pixels_to_twips_x(1), 15);
    EXPECT_EQ(ntsys::ui::pixels_to_twips_y(340), 5100);
    EXPECT_EQ(ntsys::ui::pixels_to_twips_x(-2), -30);
}

TEST(Twips, RectAndChildGeometry) {
    ui_test::TestApplication application;
    // Position and size are each divided by 15: 120/15 = 8, 90/15 = 6, 4785/15 = 319, 975/15 = 65.
    EXPECT_EQ(ntsys::ui::rect_from_twips(120, 90, 4785, 975), QRect(8, 6, 319, 65));
    QWidget parent;
    QWidget child(&parent);
    ntsys::ui::set_geometry_twips(&child, 2220, 1140, 615, 345);
    EXPECT_EQ(child.geometry(), QRect(148, 76, 41, 23));
}

// A screen of 120 dpi without scaling: the conversion must follow the screen, not a fixed 15.
TEST(Twips, FollowsTheScreensLogicalResolution) {
    QTemporaryDir dir;
    QString config = dir.filePath("screen.json");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"screens":[{"name":"wide","x":0,"y":0,"width":1000,"height":700,)"
               R"("logicalDpi":120,"logicalBaseDpi":96,"dpr":1}]})");
    // Closing flushes the text to disk; Qt reads the file by its name when the application below
    // is made, which is also why both variables are set before it.
    file.close();
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8().constData(), 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    ui_test::TestApplication application;
    ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 120.0);
    EXPECT_EQ(ntsys::ui::twips_to_pixels_x(1440), 120);
    EXPECT_EQ(ntsys::ui::twips_to_pixels_y(5100), 425);
    EXPECT_EQ(ntsys::ui::pixels_to_twips_x(120), 1440);
    // At 120 dpi a pixel is 1440/120 = 12 twips. 90/12 = 7.5 rounds up to 8, 4785/12 = 398.75
    // gives 399 and 975/12 = 81.25 gives 81.
    EXPECT_EQ(ntsys::ui::rect_from_twips(120, 90, 4785, 975), QRect(10, 8, 399, 81));
}

struct IntervalCase {
    const char* scale;
    int ms;
    int expected;
};

void PrintTo(const IntervalCase& c, std::ostream* out) {
    *out << c.ms << " ms at '" << c.scale << "'";
}

class ScaledInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(ScaledInterval, FollowsTheTimeScale) {
    auto [scale, ms, expected] = GetParam();
    ::setenv("NTSYS_TIME_SCALE", scale, 1);
    EXPECT_EQ(ntsys::ui::scaled_interval_ms(ms), expected) << "scale '" << scale << "', " << ms << " ms";
}

// 60000 ms at 0.01 is 600, but 1 ms stays 1 rather than becoming 0, while a zero interval stays
// zero. A scale that is empty, zero, negative, not a number or followed by other characters leaves
// the interval unchanged.
INSTANTIATE_TEST_SUITE_P(Table, ScaledInterval,
                         ::testing::Values(IntervalCase{"", 60000, 60000}, IntervalCase{"0.01", 60000, 600},
                                           IntervalCase{"0.01", 1, 1}, IntervalCase{"0.01", 0, 0},
                                           IntervalCase{"2", 1500, 3000}, IntervalCase{"abc", 1000, 1000},
                                           IntervalCase{"-1", 1000, 1000}, IntervalCase{"0", 1000, 1000},
                                           IntervalCase{"0.5x", 1000, 1000}),
                         ntsys::testing::PrintedName());

} // namespace
