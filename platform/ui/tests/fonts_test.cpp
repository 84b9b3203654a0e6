#include "ui/tests/window_test_support.h"

#include <gtest/gtest.h>

namespace {

// The fallback face every test machine has; wider than the face the windows were drawn for.
QFont wide_face(double points) {
    QFont font;
    font.setFamily(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    return font;
}

TEST(Fonts, FitShrinksUntilEveryTextFitsAndNoFurther) {
    ui_test::TestApplication application;
    const QString caption = QStringLiteral("Custom Message:");
    QFont designed = wide_face(8);
    int natural = ntsys::ui::text_width(designed, caption);
    ASSERT_GT(natural, 40);

    // Room enough: the font stays as it is, also with a second, roomy text.
    EXPECT_EQ(ntsys::ui::fit_font(designed, {{caption, natural}, {"Path:", 500}}).pointSizeF(), 8.0);

    // A tenth less room: the largest quarter-point size at which the caption fits.
    int room = natural * 9 / 10;
    QFont fitted = ntsys::ui::fit_font(designed, {{"Path:", 500}, {caption, room}});
    EXPECT_LT(fitted.pointSizeF(), 8.0);
    EXPECT_LE(ntsys::ui::text_width(fitted, caption), room);
    QFont larger = fitted;
    larger.setPointSizeF(fitted.pointSizeF() + 0.25);
    EXPECT_GT(ntsys::ui::text_width(larger, caption), room);
    EXPECT_EQ(fitted.family(), designed.family());

    // No room at all: it stops at half the size instead of vanishing.
    EXPECT_EQ(ntsys::ui::fit_font(designed, {{caption, 1}}).pointSizeF(), 4.0);
}

// The access key's "&" is not drawn, so it takes no room.
TEST(Fonts, AccessKeyMarkTakesNoRoom) {
    ui_test::TestApplication application;
    QFont font = wide_face(8);
    EXPECT_EQ(ntsys::ui::text_width(font, QStringLiteral("&Regular")),
              ntsys::ui::text_width(font, QStringLiteral("Regular")));
}

} // namespace
